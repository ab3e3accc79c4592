// A growable array of Vector3 values.
#ifndef COUNTDOWN_VECTOR3ARRAY_H
#define COUNTDOWN_VECTOR3ARRAY_H

#include "growarray.h"
#include "vector3.h"

typedef GrowArray<Vector3> Vector3Array;

void Vector3ArrayInit(Vector3Array *array);
// The new elements count as in use, so pushes land after them: after a create of 3, the first goes
// to index 3.
void Vector3ArrayCreate(Vector3Array *array, size_t len);
void Vector3ArrayFree(Vector3Array *array);
void Vector3ArrayReserve(Vector3Array *array, size_t cap);
void Vector3ArrayPushBack(Vector3Array *array, Vector3 value);

#endif
