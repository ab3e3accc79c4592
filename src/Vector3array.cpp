// Vector3Array: the growable array instantiated for positions and normals.
#include "Vector3array.h"

void Vector3ArrayInit(Vector3Array *array)
{
    GrowArrayInit(array);
}
void Vector3ArrayCreate(Vector3Array *array, size_t len)
{
    // A len of 0 still allocates one element, so a null a afterwards means out of memory.
    GrowArrayCreate(array, len);
}
void Vector3ArrayFree(Vector3Array *array)
{
    GrowArrayFree(array);
}
void Vector3ArrayReserve(Vector3Array *array, size_t cap)
{
    // Growth may move the storage, so pointers into a go stale.
    GrowArrayReserve(array, cap);
}
void Vector3ArrayPushBack(Vector3Array *array, Vector3 value)
{
    GrowArrayPushBack(array, value);
}
