// Triangle meshes loaded from a small subset of Wavefront OBJ and drawn
// directly or through a compiled display list.
#ifndef COUNTDOWN_OBJECT_H
#define COUNTDOWN_OBJECT_H

#include "Facearray.h"
#include "Vector3array.h"

struct Object {
    Vector3Array verts;        // positions, in file order
    Vector3Array normals;      // normals, in file order
    FaceArray faces;           // triangles indexing verts and normals
    unsigned int displayList;  // compiled display list; 0 when none
};

// Empties obj, then reads the v, vn and f statements of filename. Returns 0,
// or -1 (silently) for a file that cannot be opened or read, anything but a
// regular file (refused before it is opened), a file over 256 MiB, a malformed
// statement or a face index outside the file's positions or normals.
int ObjectLoad(Object *obj, const char *filename);

// Compiles the mesh into a display list, once.
void ObjectMakeDisplayList(Object *obj);

// Deletes the display list and keeps the arrays, so that the mesh can be
// compiled again in another OpenGL context; harmless without a list.
void ObjectFreeDisplayList(Object *obj);

// Draws the mesh with the current matrices, colour and lighting.
void ObjectRender(Object *obj);

// Releases the arrays and the display list; harmless when empty.
void ObjectFree(Object *obj);

#endif
