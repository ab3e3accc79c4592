// Triangle meshes: a small OBJ subset (v, vn, f with v/t/n corners) read into
// growable arrays and drawn as triangles or through a display list.
#include "object.h"

#include <stdio.h>
#include <string.h>

#include <GL/gl.h>

// Appends one "x y z" triple to array; -1 when malformed or out of memory.
static int ObjectReadVector3(FILE *fp, Vector3Array *array)
{
    Vector3 value;
    if (fscanf(fp, "%f %f %f", &value.x, &value.y, &value.z) < 3)
        return -1;
    size_t len = array->len;
    Vector3ArrayPushBack(array, value);
    return array->len > len ? 0 : -1;
}

static int ObjectReadPosition(Object *obj, FILE *fp) { return ObjectReadVector3(fp, &obj->verts); }
static int ObjectReadNormal(Object *obj, FILE *fp) { return ObjectReadVector3(fp, &obj->normals); }

// Appends the first triangle of an "f" line; -1 when malformed, when an index
// is below 1 (relative indices are not supported) or when out of memory.
static int ObjectReadFace(Object *obj, FILE *fp)
{
    int v[3], n[3];
    if (fscanf(fp, " %d/%*d/%d %d/%*d/%d %d/%*d/%d", &v[0], &n[0], &v[1], &n[1], &v[2], &n[2]) < 6)
        return -1;
    for (int i = 0; i < 3; i++)
        if (v[i] < 1 || n[i] < 1)
            return -1;
    Face face = {v[0] - 1, v[1] - 1, v[2] - 1, n[0] - 1, n[1] - 1, n[2] - 1};
    size_t len = obj->faces.len;
    FaceArrayPushBack(&obj->faces, face);
    return obj->faces.len > len ? 0 : -1;
}

struct ObjectStatement {
    const char *keyword;
    int (*read)(Object *obj, FILE *fp);
};

static const ObjectStatement kObjectStatements[] = {
    {"v", ObjectReadPosition},
    {"vn", ObjectReadNormal},
    {"f", ObjectReadFace},
};

// Reads statements to the end of the file (a read error counts as the end);
// -1 at the first malformed one.
static int ObjectReadStatements(Object *obj, FILE *fp)
{
    char token[33];
    while (fscanf(fp, "%32s", token) == 1) {
        for (const ObjectStatement &statement : kObjectStatements) {
            if (strcmp(token, statement.keyword) == 0 && statement.read(obj, fp) < 0)
                return -1;
        }
        if (fscanf(fp, "%*[^\n]") == EOF)
            break;
    }
    return 0;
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

    FILE *fp = fopen(filename, "rb");
    if (!fp)
        return -1;
    int result = ObjectReadStatements(obj, fp);
    fclose(fp);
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
    if (obj->displayList) {
        glDeleteLists(obj->displayList, 1);
        obj->displayList = 0;
    }
}
