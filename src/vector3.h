// A point or direction in 3D.
#ifndef COUNTDOWN_VECTOR3_H
#define COUNTDOWN_VECTOR3_H

struct Vector3 {
    float x, y, z;
};

#endif
