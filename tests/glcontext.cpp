/*
 * Opens an SDL window with an OpenGL context and reads its pixels back. Open must succeed before
 * Read, which needs the recorded window height to turn top-down rows into OpenGL's bottom-up ones.
 */
#include "glcontext.h"

#include <stdio.h>

#include <algorithm>

#include <SDL.h>
#include <GL/gl.h>

#include "harness.h"

namespace glcontext {

static int sWidth;
static int sHeight;

bool Open(int width, int height)
{
    harness::SharedXServer();
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    if (!SDL_SetVideoMode(width, height, 0, SDL_OPENGL)) {
        fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    sWidth = width;
    sHeight = height;
    glViewport(0, 0, width, height);
    return true;
}

void Close()
{
    SDL_Quit();
}

Pixels Read(int x, int y, int width, int height)
{
    Pixels pixels;
    pixels.x = x;
    pixels.y = y;
    pixels.width = width;
    pixels.height = height;
    std::vector<uint8_t> bottomUp((size_t)width * height * 3);
    // Rows of width * 3 bytes need not be multiples of four, and bottomUp has no room for padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With sHeight 100, y 10 and height 20, reading starts at OpenGL row 70.
    glReadPixels(x, sHeight - y - height, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    pixels.rgb.resize(bottomUp.size());
    const size_t row = (size_t)width * 3;
    for (int r = 0; r < height; r++)
        std::copy(bottomUp.begin() + (height - 1 - r) * row, bottomUp.begin() + (height - r) * row,
                  pixels.rgb.begin() + r * row);
    return pixels;
}

Pixels ReadAll()
{
    return Read(0, 0, sWidth, sHeight);
}

}  // namespace glcontext
