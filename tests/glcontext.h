// An OpenGL context inside the test process: an SDL window on the shared
// Xvfb, opened the way the program opens its own, and pixel read-back.
#ifndef COUNTDOWN_GLCONTEXT_H
#define COUNTDOWN_GLCONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace glcontext {

// Opens a width x height OpenGL window (double-buffered, 16-bit depth) on the
// shared X server. False, with the SDL error on stderr, on failure.
bool Open(int width, int height);

// Closes the window and SDL.
void Close();

// RGB pixels of the back buffer, rows top first, in window coordinates
// (y grows downwards, as in the program's 2D mode).
struct Pixels {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *At(int px, int py) const
    {
        return &rgb[((size_t)(py - y) * width + (px - x)) * 3];
    }
};
Pixels Read(int x, int y, int width, int height);

// The whole window.
Pixels ReadAll();

}  // namespace glcontext

#endif
