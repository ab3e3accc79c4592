// Triangle meshes: a small OBJ subset (v, vn, f with v/t/n corners) read into
// growable arrays and drawn as triangles or through a display list.
#include "object.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <GL/gl.h>

#include "util.h"

// The largest mesh file read, in bytes: far above any logo (ours are a few
// kilobytes), and small enough that a wrong file cannot take the machine's
// memory.
static const long long kObjectMaxFileSize = 256LL * 1024 * 1024;

// The file's contents, read whole, and how far the statements have got.
struct ObjectText {
    const char *p;    // next byte to read
    const char *end;  // the terminator after the file's last byte
};

// Appends one "x y z" triple to array; -1 when malformed or out of memory.
// Each number is what strtof reads after white space (newlines included):
// infinities and NaN are numbers, and a value beyond the float range comes
// back as strtof rounds it.
static int ObjectReadVector3(ObjectText *text, Vector3Array *array)
{
    float xyz[3];
    for (float &value : xyz) {
        char *after = nullptr;
        value = strtof(text->p, &after);
        if (after == text->p)
            return -1;
        text->p = after;
    }
    size_t len = array->len;
    Vector3ArrayPushBack(array, Vector3{xyz[0], xyz[1], xyz[2]});
    return array->len > len ? 0 : -1;
}

static int ObjectReadPosition(Object *obj, ObjectText *text)
{
    return ObjectReadVector3(text, &obj->verts);
}

static int ObjectReadNormal(Object *obj, ObjectText *text)
{
    return ObjectReadVector3(text, &obj->normals);
}

// Reads a decimal integer as strtol does (white space, newlines included,
// then an optional sign and digits); false when there is none. A value beyond
// the long range comes back as LONG_MIN or LONG_MAX, never wrapped.
static bool ObjectReadInteger(ObjectText *text, long *value)
{
    char *after = nullptr;
    *value = strtol(text->p, &after, 10);
    if (after == text->p)
        return false;
    text->p = after;
    return true;
}

// Takes a slash that comes next, with no white space before it.
static bool ObjectReadSlash(ObjectText *text)
{
    if (*text->p != '/')
        return false;
    text->p++;
    return true;
}

static bool ObjectIndexInRange(long index)
{
    return index >= 1 && index <= INT_MAX;
}

// Reads one "v/t/n" corner into zero-based position and normal indices; the
// texture-coordinate index must be there but is dropped. -1 when malformed or
// when an index is outside 1 to INT_MAX (relative indices are not supported).
static int ObjectReadCorner(ObjectText *text, int *position, int *normal)
{
    long v = 0, t = 0, n = 0;
    if (!ObjectReadInteger(text, &v) || !ObjectReadSlash(text) || !ObjectReadInteger(text, &t) ||
        !ObjectReadSlash(text) || !ObjectReadInteger(text, &n))
        return -1;
    if (!ObjectIndexInRange(v) || !ObjectIndexInRange(n))
        return -1;
    *position = (int)(v - 1);
    *normal = (int)(n - 1);
    return 0;
}

// Appends the first triangle of an "f" line; -1 when a corner is malformed or
// out of range, or when out of memory.
static int ObjectReadFace(Object *obj, ObjectText *text)
{
    int v[3], n[3];
    for (int i = 0; i < 3; i++)
        if (ObjectReadCorner(text, &v[i], &n[i]) < 0)
            return -1;
    Face face = {v[0], v[1], v[2], n[0], n[1], n[2]};
    size_t len = obj->faces.len;
    FaceArrayPushBack(&obj->faces, face);
    return obj->faces.len > len ? 0 : -1;
}

struct ObjectStatement {
    const char *keyword;
    int (*read)(Object *obj, ObjectText *text);
};

static const ObjectStatement kObjectStatements[] = {
    {"v", ObjectReadPosition},
    {"vn", ObjectReadNormal},
    {"f", ObjectReadFace},
};

static bool ObjectIsSpace(const ObjectText *text)
{
    return text->p < text->end && isspace((unsigned char)*text->p);
}

// Reads statements to the end of the text; -1 at the first malformed one.
// A statement's first token keeps at most 32 bytes: a longer one is cut there,
// so it is no keyword, and its tail goes with the rest of the line.
static int ObjectReadStatements(Object *obj, ObjectText *text)
{
    for (;;) {
        while (ObjectIsSpace(text))
            text->p++;
        if (text->p == text->end)
            return 0;
        char token[33];
        size_t length = 0;
        while (length < 32 && text->p < text->end && !ObjectIsSpace(text))
            token[length++] = *text->p++;
        token[length] = '\0';
        for (const ObjectStatement &statement : kObjectStatements) {
            if (strcmp(token, statement.keyword) == 0 && statement.read(obj, text) < 0)
                return -1;
        }
        // The rest of the line is skipped; its newline ends the next token's white space.
        const void *newline = memchr(text->p, '\n', text->end - text->p);
        text->p = newline ? static_cast<const char *>(newline) : text->end;
    }
}

// The whole file in a heap buffer with a terminator after it (so that strtof
// and strtol stop there), its length in *outLength; null when out of memory,
// on a read error, or when it holds more than kObjectMaxFileSize bytes (a file
// that grew after it was looked at). Release it with free().
static char *ObjectReadFile(FILE *fp, size_t *outLength)
{
    char *data = nullptr;
    size_t length = 0, capacity = 0;
    while (length <= (size_t)kObjectMaxFileSize) {
        if (capacity - length < 2) {
            size_t grown = capacity ? capacity * 2 : 4096;
            char *bigger = static_cast<char *>(realloc(data, grown));
            if (!bigger) {
                free(data);
                return nullptr;
            }
            data = bigger;
            capacity = grown;
        }
        size_t wanted = capacity - length - 1;
        size_t got = fread(data + length, 1, wanted, fp);
        length += got;
        if (got < wanted)
            break;
    }
    if (ferror(fp) || length > (size_t)kObjectMaxFileSize) {
        free(data);
        return nullptr;
    }
    data[length] = '\0';
    *outLength = length;
    return data;
}

static bool ObjectIndexValid(int index, size_t len)
{
    return index >= 0 && (size_t)index < len;
}

// True when every face corner names a loaded position and normal.
static bool ObjectIndicesValid(const Object *obj)
{
    for (size_t i = 0; i < obj->faces.len; i++) {
        const Face &f = obj->faces.a[i];
        const int positions[3] = {f.v0, f.v1, f.v2};
        const int normals[3] = {f.n0, f.n1, f.n2};
        for (int k = 0; k < 3; k++) {
            if (!ObjectIndexValid(positions[k], obj->verts.len) ||
                !ObjectIndexValid(normals[k], obj->normals.len))
                return false;
        }
    }
    return true;
}

int ObjectLoad(Object *obj, const char *filename)
{
    Vector3ArrayInit(&obj->verts);
    Vector3ArrayInit(&obj->normals);
    FaceArrayInit(&obj->faces);
    obj->displayList = 0;

    // Checked before the open, which a FIFO would block.
    long long size = 0;
    if (CheckRegularFile(filename, &size) < 0 || size > kObjectMaxFileSize)
        return -1;
    FILE *fp = fopen(filename, "rb");
    if (!fp)
        return -1;
    size_t length = 0;
    char *data = ObjectReadFile(fp, &length);
    fclose(fp);
    if (!data)
        return -1;
    ObjectText text = {data, data + length};
    int result = ObjectReadStatements(obj, &text);
    free(data);
    if (result == 0 && !ObjectIndicesValid(obj))
        result = -1;
    return result;
}

void ObjectMakeDisplayList(Object *obj)
{
    if (obj->displayList)
        return;
    GLuint list = glGenLists(1);
    if (!list)
        return;  // drawn directly then
    glNewList(list, GL_COMPILE);
    ObjectRender(obj);
    glEndList();
    obj->displayList = list;
}

void ObjectFreeDisplayList(Object *obj)
{
    if (obj->displayList) {
        glDeleteLists(obj->displayList, 1);
        obj->displayList = 0;
    }
}

void ObjectRender(Object *obj)
{
    if (obj->displayList) {
        glCallList(obj->displayList);
        return;
    }
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < obj->faces.len; i++) {
        const Face &f = obj->faces.a[i];
        const int corners[3][2] = {{f.v0, f.n0}, {f.v1, f.n1}, {f.v2, f.n2}};
        for (const auto &corner : corners) {
            const Vector3 &n = obj->normals.a[corner[1]];
            const Vector3 &v = obj->verts.a[corner[0]];
            glNormal3f(n.x, n.y, n.z);
            glVertex3f(v.x, v.y, v.z);
        }
    }
    glEnd();
}

void ObjectFree(Object *obj)
{
    Vector3ArrayFree(&obj->verts);
    Vector3ArrayFree(&obj->normals);
    FaceArrayFree(&obj->faces);
    ObjectFreeDisplayList(obj);
}
