// OpenGL entry points for the fuzz targets, which run without a display. They
// keep what a loader may query (names, unpack alignment, the texture size
// limit) and read every byte an upload or a vertex would hand to a driver, so
// the sanitizers see a buffer that is too short or an index out of range.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <GL/gl.h>

#include "fuzz_input.h"

static GLuint sNextName = 1;  // texture and display list names handed out
static GLint sUnpackAlignment = 4;
static volatile uint32_t sSink;  // where the bytes read end up

extern "C" {

void glGenTextures(GLsizei n, GLuint *textures)
{
    for (GLsizei i = 0; i < n; i++)
        textures[i] = sNextName++;
}

void glDeleteTextures(GLsizei, const GLuint *) {}
void glBindTexture(GLenum, GLuint) {}
void glTexParameteri(GLenum, GLenum, GLint) {}

void glGetIntegerv(GLenum name, GLint *value)
{
    if (name == GL_MAX_TEXTURE_SIZE)
        *value = kFuzzMaxTextureSize;
    else if (name == GL_UNPACK_ALIGNMENT)
        *value = sUnpackAlignment;
}

void glPixelStorei(GLenum name, GLint value)
{
    if (name == GL_UNPACK_ALIGNMENT)
        sUnpackAlignment = value;
}

// Bytes a pixel of the formats the program uploads; 0 for any other.
static size_t BytesPerPixel(GLenum format)
{
    static const struct {
        GLenum format;
        size_t bytes;
    } kFormats[] = {
        {GL_LUMINANCE, 1},
        {GL_RGB, 3},
        {GL_RGBA, 4},
    };
    for (const auto &f : kFormats)
        if (f.format == format)
            return f.bytes;
    return 0;
}

// Reads the whole image as a driver would, rows spaced by the unpack alignment.
void glTexImage2D(GLenum, GLint, GLint, GLsizei width, GLsizei height, GLint, GLenum format, GLenum type,
                  const void *pixels)
{
    if (type != GL_UNSIGNED_BYTE || !BytesPerPixel(format) || width <= 0 || height <= 0 ||
        width > kFuzzMaxTextureSize || height > kFuzzMaxTextureSize || !pixels)
        abort();
    const size_t row = (size_t)width * BytesPerPixel(format);
    const size_t pitch = (row + sUnpackAlignment - 1) / sUnpackAlignment * sUnpackAlignment;
    const uint8_t *bytes = static_cast<const uint8_t *>(pixels);
    uint32_t sum = 0;
    for (GLsizei y = 0; y < height; y++)
        for (size_t x = 0; x < row; x++)
            sum += bytes[(size_t)y * pitch + x];
    sSink = sum;
}

GLuint glGenLists(GLsizei range)
{
    GLuint first = sNextName;
    sNextName += (GLuint)range;
    return first;
}

void glNewList(GLuint, GLenum) {}
void glEndList(void) {}
void glCallList(GLuint) {}
void glDeleteLists(GLuint, GLsizei) {}

void glBegin(GLenum) {}
void glEnd(void) {}
void glNormal3f(GLfloat x, GLfloat y, GLfloat z)
{
    sSink = sSink + (uint32_t)(x + y + z != 0);
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    sSink = sSink + (uint32_t)(x + y + z != 0);
}
void glVertex2i(GLint x, GLint y)
{
    sSink = sSink + (uint32_t)x + (uint32_t)y;
}
void glTexCoord2f(GLfloat, GLfloat) {}
void glPushMatrix(void) {}
void glPopMatrix(void) {}
void glLoadIdentity(void) {}

}  // extern "C"
