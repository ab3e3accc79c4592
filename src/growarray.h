// One growable array of plain values, stamped out for each element type.
// The named arrays (Vector3Array, FaceArray) are instances of this record and
// their functions are thin wrappers over the templates below.
#ifndef COUNTDOWN_GROWARRAY_H
#define COUNTDOWN_GROWARRAY_H

#include <stddef.h>
#include <stdlib.h>

template <typename T> struct GrowArray {
    T *a;        // heap storage for cap elements, or null
    size_t len;  // elements in use, at the front of a
    size_t cap;  // elements a has room for
};

// Empties the record without releasing anything.
template <typename T> void GrowArrayInit(GrowArray<T> *array)
{
    array->a = nullptr;
    array->len = 0;
    array->cap = 0;
}

// On an empty array: room for len uninitialised elements, len and cap set to
// len. When out of memory a stays null and len and cap are left as they were.
template <typename T> void GrowArrayCreate(GrowArray<T> *array, size_t len)
{
    array->a = static_cast<T *>(calloc(len ? len : 1, sizeof(T)));
    if (!array->a)
        return;
    array->len = len;
    array->cap = len;
}

// Releases the storage and empties the record; harmless on an empty array.
template <typename T> void GrowArrayFree(GrowArray<T> *array)
{
    free(array->a);
    GrowArrayInit(array);
}

// Grows the storage to exactly cap elements, keeping the contents; never
// shrinks. When out of memory the array stays exactly as it was.
template <typename T> void GrowArrayReserve(GrowArray<T> *array, size_t cap)
{
    if (cap <= array->cap)
        return;
    if (cap > (size_t)-1 / sizeof(T))
        return;
    T *grown = static_cast<T *>(realloc(array->a, cap * sizeof(T)));
    if (!grown)
        return;
    array->a = grown;
    array->cap = cap;
}

// Appends a copy of value: small arrays grow by 10 elements, larger ones
// double. When the growth cannot be allocated the value is dropped and len
// stays as it was, so callers that care compare len before and after.
template <typename T> void GrowArrayPushBack(GrowArray<T> *array, T value)
{
    if (array->len == array->cap)
        GrowArrayReserve(array, array->cap > 10 ? array->len * 2 : array->len + 10);
    if (array->len == array->cap)
        return;
    array->a[array->len++] = value;
}

#endif
