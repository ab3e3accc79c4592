// FaceArray: the growable array instantiated for triangles.
#include "Facearray.h"

void FaceArrayInit(FaceArray *array)
{
    GrowArrayInit(array);
}
void FaceArrayCreate(FaceArray *array, size_t len)
{
    // Overwrites a without freeing it, so an array that holds storage must go through
    // FaceArrayFree first.
    GrowArrayCreate(array, len);
}
void FaceArrayFree(FaceArray *array)
{
    GrowArrayFree(array);
}
void FaceArrayReserve(FaceArray *array, size_t cap)
{
    GrowArrayReserve(array, cap);
}
void FaceArrayPushBack(FaceArray *array, Face value)
{
    // Pushing from empty, cap runs 0, 10, 20, 40.
    GrowArrayPushBack(array, value);
}
