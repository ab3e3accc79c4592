// A growable array of Face values.
#ifndef COUNTDOWN_FACEARRAY_H
#define COUNTDOWN_FACEARRAY_H

#include "face.h"
#include "growarray.h"

typedef GrowArray<Face> FaceArray;

// Needed before the first push, reserve or free of a record that is not zeroed, since those read
// its fields.
void FaceArrayInit(FaceArray *array);
void FaceArrayCreate(FaceArray *array, size_t len);
void FaceArrayFree(FaceArray *array);
void FaceArrayReserve(FaceArray *array, size_t cap);
void FaceArrayPushBack(FaceArray *array, Face value);

#endif
