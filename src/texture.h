// Textures made from raw pixels, from text and from PNG files, and drawn as
// pixel-aligned rectangles in the 2D mode.
#ifndef COUNTDOWN_TEXTURE_H
#define COUNTDOWN_TEXTURE_H

#include <stdint.h>

#include <SDL_ttf.h>

struct Texture {
    unsigned long texture;  // OpenGL texture name; 0 when empty
    int width;              // image width in pixels, before padding
    int height;             // image height in pixels, before padding
    float maxS;             // s of the image's right edge (1 when unpadded)
    float maxT;             // t of the image's bottom edge (1 when unpadded)
    bool hasAlpha;          // the image has an alpha channel (RGBA); false for RGB
};

// Decoded pixels kept in memory, to make textures from without the file.
struct TextureImage {
    uint8_t *pixels;  // height rows of width * bpp / 8 bytes, top row first; null when empty
    int width;        // pixels
    int height;       // pixels
    int bpp;          // 8 (grey), 24 (RGB) or 32 (RGBA), as TextureCreate takes them
};

// Empties the record (every field zero) without releasing anything.
void TextureInit(Texture *outTexture);

// The creators below empty outTexture first, so that on failure (-1) it is
// an empty record, which draws nothing and frees harmlessly; on success it
// holds the new texture. None releases what the record held before.

// Uploads height rows of width tightly packed grey (bpp 8, drawn as equal red,
// green and blue), RGB (bpp 24) or RGBA (bpp 32) pixels, top row first,
// padding to powers of two. Returns 0 or -1 after one line on standard error.
int TextureCreate(Texture *outTexture, int width, int height, int bpp, const uint8_t *data);

// Deletes the OpenGL texture and sets texture to 0; harmless when empty.
void TextureFree(Texture *texture);

// Draws the image width by height units large with its top-left corner at
// (x, y) under the current projection; an empty record draws nothing.
void TextureRender(const Texture *texture, int x, int y);

// Renders one line of UTF-8 text, anti-aliased with alpha, in the colour
// color[0..2]; each ill-formed or cut sequence in it is drawn as U+FFFD.
// Null or empty text gives an empty record. Returns 0 or -1.
int TextureCreateText(Texture *outTexture, TTF_Font *font, const char *text, const uint8_t *color);

// Loads a PNG file into a texture: TextureImageLoadPNG, then TextureCreate
// from the image, which is not kept. Returns 0 or -1 after one line on
// standard error.
int TextureCreatePNG(Texture *outTexture, const char *filename);

// Decodes a PNG file (any colour type; converted to 8-bit RGB or RGBA, and to
// 8-bit grey when every pixel is grey) into outImage, emptied first; anything
// but a regular file is refused before it is opened, and an image larger than
// the current context's textures is refused too. Returns 0, or -1 with
// outImage empty after one line on standard error. The lines name
// TextureCreatePNG, the load this is the file's half of.
int TextureImageLoadPNG(TextureImage *outImage, const char *filename);

// Releases the pixels and empties the record; harmless when empty.
void TextureImageFree(TextureImage *image);

#endif
