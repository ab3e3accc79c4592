// One triangle of a mesh, as zero-based indices into its arrays.
#ifndef COUNTDOWN_FACE_H
#define COUNTDOWN_FACE_H

struct Face {
    int v0, v1, v2;  // positions of corners 0, 1, 2
    int n0, n1, n2;  // normals of corners 0, 1, 2
};

#endif
