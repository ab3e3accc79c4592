// Textures: raw pixels, text and PNG files into OpenGL texture objects, and
// pixel-aligned drawing of them in the 2D mode.
#include "texture.h"

#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <GL/gl.h>
#include <png.h>

#include "util.h"

// Nothing larger fits in a texture on any driver we run on; refusing such
// files up front keeps a hostile header from asking for gigabytes.
static const uint32_t kTextureMaxPNGSide = 16384;

void TextureInit(Texture *outTexture)
{
    memset(outTexture, 0, sizeof *outTexture);
}

static bool TextureIsPowerOf2(int n)
{
    return ((n - 1) & n) == 0;
}

// Copies the image into the top-left corner of a zeroed w2 x h2 RGBA-sized
// buffer; null when out of memory.
static uint8_t *TexturePad(int width, int height, size_t bytesPerPixel, const uint8_t *data,
                           uint32_t w2, uint32_t h2)
{
    uint8_t *padded = static_cast<uint8_t *>(calloc((size_t)w2 * h2, 4));
    if (!padded)
        return nullptr;
    size_t srcRow = (size_t)width * bytesPerPixel;
    size_t dstRow = (size_t)w2 * bytesPerPixel;
    for (int row = 0; row < height; row++)
        memcpy(padded + row * dstRow, data + row * srcRow, srcRow);
    return padded;
}

int TextureCreate(Texture *outTexture, int width, int height, int bpp, const uint8_t *data)
{
    assert(bpp == 24 || bpp == 32);
    size_t bytesPerPixel = bpp / 8;
    outTexture->texture = 0;
    outTexture->width = width;
    outTexture->height = height;
    outTexture->maxS = 1;
    outTexture->maxT = 1;

    uint32_t uploadWidth = width, uploadHeight = height;
    uint8_t *padded = nullptr;
    if (!TextureIsPowerOf2(width) || !TextureIsPowerOf2(height)) {
        uploadWidth = RoundUpPowerOf2(width);
        uploadHeight = RoundUpPowerOf2(height);
        outTexture->maxS = (float)width / (float)uploadWidth;
        outTexture->maxT = (float)height / (float)uploadHeight;
        padded = TexturePad(width, height, bytesPerPixel, data, uploadWidth, uploadHeight);
        if (!padded) {
            fprintf(stderr, "TextureCreate: out of memory\n");
            return -1;
        }
        data = padded;
    }

    GLenum format = bpp == 24 ? GL_RGB : GL_RGBA;
    GLuint name = 0;
    glGenTextures(1, &name);
    outTexture->texture = name;
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are tightly packed: a 24-bit row of 1 or 2 pixels is not a
    // multiple of the default 4-byte alignment.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)bytesPerPixel, uploadWidth, uploadHeight, 0, format,
                 GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    free(padded);
    return 0;
}

void TextureFree(Texture *texture)
{
    // Only a created texture has a name, and only then is there a context.
    if (texture->texture) {
        GLuint name = (GLuint)texture->texture;
        glDeleteTextures(1, &name);
    }
    texture->texture = 0;
}

void TextureRender(const Texture *texture, int x, int y)
{
    if (!texture->texture)
        return;
    glBindTexture(GL_TEXTURE_2D, (GLuint)texture->texture);
    glPushMatrix();
    glLoadIdentity();
    // Counter-clockwise on screen under the y-down projection, so the quad
    // survives back-face culling.
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2i(x, y);
    glTexCoord2f(0, texture->maxT);
    glVertex2i(x, y + texture->height);
    glTexCoord2f(texture->maxS, texture->maxT);
    glVertex2i(x + texture->width, y + texture->height);
    glTexCoord2f(texture->maxS, 0);
    glVertex2i(x + texture->width, y);
    glEnd();
    glPopMatrix();
}

// Uploads a locked 32-bit surface, repacking rows when the pitch has slack.
static int TextureCreateFromSurface(Texture *outTexture, const SDL_Surface *surface)
{
    size_t row = (size_t)surface->w * 4;
    const uint8_t *pixels = static_cast<const uint8_t *>(surface->pixels);
    if ((size_t)surface->pitch == row)
        return TextureCreate(outTexture, surface->w, surface->h, 32, pixels);

    uint8_t *packed = static_cast<uint8_t *>(malloc(row * surface->h));
    if (!packed) {
        fprintf(stderr, "TextureCreateText: out of memory\n");
        return -1;
    }
    for (int y = 0; y < surface->h; y++)
        memcpy(packed + y * row, pixels + (size_t)y * surface->pitch, row);
    int result = TextureCreate(outTexture, surface->w, surface->h, 32, packed);
    free(packed);
    return result;
}

// The well-formed UTF-8 sequences by lead byte: how many continuation bytes
// follow it, and the range the first of them must lie in (any later ones lie
// in 80..BF). The narrow ranges shut out overlong forms (after E0 and F0),
// UTF-16 surrogates (after ED) and code points above U+10FFFF (after F4);
// bytes not listed here (80..C1, F5..FF) never start a character.
struct TextureUTF8Lead {
    uint8_t first, last;  // range of the lead byte
    int continuations;    // bytes after the lead
    uint8_t low, high;    // range of the first continuation byte
};

static const TextureUTF8Lead kTextureUTF8Leads[] = {
    {0x01, 0x7F, 0, 0, 0},        // U+0001..U+007F
    {0xC2, 0xDF, 1, 0x80, 0xBF},  // U+0080..U+07FF
    {0xE0, 0xE0, 2, 0xA0, 0xBF},  // U+0800..U+0FFF
    {0xE1, 0xEC, 2, 0x80, 0xBF},  // U+1000..U+CFFF
    {0xED, 0xED, 2, 0x80, 0x9F},  // U+D000..U+D7FF
    {0xEE, 0xEF, 2, 0x80, 0xBF},  // U+E000..U+FFFF
    {0xF0, 0xF0, 3, 0x90, 0xBF},  // U+10000..U+3FFFF
    {0xF1, 0xF3, 3, 0x80, 0xBF},  // U+40000..U+FFFFF
    {0xF4, 0xF4, 3, 0x80, 0x8F},  // U+100000..U+10FFFF
};

// Length in bytes of the sequence starting at the non-terminator byte *text;
// *valid says whether it is one whole well-formed character. An ill-formed
// sequence is its maximal subpart: the lead byte and the bytes after it that
// still fit a well-formed sequence, or the single byte when none do. Reads
// stop at the terminator, which fits no sequence.
static size_t TextureUTF8Sequence(const uint8_t *text, bool *valid)
{
    for (const TextureUTF8Lead &lead : kTextureUTF8Leads) {
        if (text[0] < lead.first || text[0] > lead.last)
            continue;
        uint8_t low = lead.low, high = lead.high;
        int n = 0;
        while (n < lead.continuations && text[n + 1] >= low && text[n + 1] <= high) {
            n++;
            low = 0x80;
            high = 0xBF;
        }
        *valid = n == lead.continuations;
        return 1 + n;
    }
    *valid = false;
    return 1;
}

static bool TextureIsUTF8(const char *text)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    bool valid = true;
    while (*p && valid)
        p += TextureUTF8Sequence(p, &valid);
    return valid;
}

// A heap copy of text with each ill-formed sequence (each maximal subpart)
// replaced by U+FFFD; null when out of memory. Release it with free().
static char *TextureCleanUTF8(const char *text)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
    size_t length = strlen(text);
    if (length > (SIZE_MAX - 1) / 3)
        return nullptr;
    // At worst every byte becomes a replacement of 3 bytes.
    char *clean = static_cast<char *>(malloc(length * 3 + 1));
    if (!clean)
        return nullptr;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    char *out = clean;
    while (*p) {
        bool valid = false;
        size_t n = TextureUTF8Sequence(p, &valid);
        if (valid) {
            memcpy(out, p, n);
            out += n;
        } else {
            memcpy(out, kReplacement, 3);
            out += 3;
        }
        p += n;
    }
    *out = '\0';
    return clean;
}

// TextureCreateText for text that is well-formed UTF-8 and not empty.
static int TextureRenderText(Texture *outTexture, TTF_Font *font, const char *text,
                             const uint8_t *color)
{
    SDL_Color sdlColor = {color[0], color[1], color[2], 0};
    SDL_Surface *surface = TTF_RenderUTF8_Blended(font, text, sdlColor);
    if (!surface) {
        const char *family = TTF_FontFaceFamilyName(font);
        fprintf(stderr, "TTF_RenderText_Blended: %s: font=%s text=%s\n", SDL_GetError(),
                family ? family : "", text);
        outTexture->texture = 0;
        outTexture->width = 0;
        outTexture->height = 0;
        return -1;
    }
    bool locked = SDL_MUSTLOCK(surface);
    if (locked && SDL_LockSurface(surface) < 0) {
        fprintf(stderr, "SDL_LockSurface: %s\n", SDL_GetError());
        SDL_FreeSurface(surface);
        return -1;
    }
    assert(surface->format->BitsPerPixel == 32);
    int result = TextureCreateFromSurface(outTexture, surface);
    if (locked)
        SDL_UnlockSurface(surface);
    SDL_FreeSurface(surface);
    return result;
}

// SDL_ttf 2.0 takes every lead byte to be followed by its continuation bytes
// and reads past the end of a cut sequence, so only well-formed text reaches
// it. Well-formed text goes as it is, without a copy; in other text each bad
// sequence becomes U+FFFD, which the user sees where the bad bytes were (and
// which a failure message then prints).
int TextureCreateText(Texture *outTexture, TTF_Font *font, const char *text, const uint8_t *color)
{
    if (!text || !text[0]) {
        TextureInit(outTexture);
        return 0;
    }
    if (TextureIsUTF8(text))
        return TextureRenderText(outTexture, font, text, color);
    char *clean = TextureCleanUTF8(text);
    if (!clean) {
        fprintf(stderr, "TextureCreateText: out of memory\n");
        outTexture->texture = 0;
        outTexture->width = 0;
        outTexture->height = 0;
        return -1;
    }
    int result = TextureRenderText(outTexture, font, clean, color);
    free(clean);
    return result;
}

static uint32_t TextureReadBigEndian32(const uint8_t *bytes)
{
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// Refuses a PNG whose header declares a size beyond any texture, before
// libpng allocates for it. Anything that is not a readable PNG header is left
// for libpng to report. Rewinds the file. Returns 0 or -1.
static int TextureCheckPNGSize(FILE *fp, const char *filename)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t header[24];
    size_t got = fread(header, 1, sizeof header, fp);
    rewind(fp);
    if (got < sizeof header || memcmp(header, kSignature, 8) != 0 || memcmp(header + 12, "IHDR", 4) != 0)
        return 0;
    uint32_t width = TextureReadBigEndian32(header + 16);
    uint32_t height = TextureReadBigEndian32(header + 20);
    if (width <= kTextureMaxPNGSide && height <= kTextureMaxPNGSide)
        return 0;
    fprintf(stderr, "TextureCreatePNG: %s: image of %ux%u pixels is larger than %u on a side\n",
            filename, width, height, kTextureMaxPNGSide);
    return -1;
}

// Copies libpng's rows into one tightly packed buffer; null when out of memory
// or when the decoded layout is not 8-bit RGB or RGBA.
static uint8_t *TextureCopyPNGRows(png_structp png, png_infop info, const char *filename,
                                   int *outBpp)
{
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int bpp = png_get_channels(png, info) * png_get_bit_depth(png, info);
    if (bpp != 24 && bpp != 32) {
        fprintf(stderr, "TextureCreatePNG: %s: unsupported pixel layout (%d bits per pixel)\n",
                filename, bpp);
        return nullptr;
    }
    size_t rowSize = (size_t)width * bpp / 8;
    uint8_t *pixels = static_cast<uint8_t *>(calloc(height ? height : 1, rowSize ? rowSize : 1));
    if (!pixels) {
        fprintf(stderr, "TextureCreatePNG: out of memory\n");
        return nullptr;
    }
    png_bytepp rows = png_get_rows(png, info);
    for (png_uint_32 i = 0; i < height; i++)
        memcpy(pixels + i * rowSize, rows[i], rowSize);
    *outBpp = bpp;
    return pixels;
}

// Decoding errors return through libpng's jump buffer, so this function holds
// nothing with a destructor, and nothing it uses after the jump changes after
// setjmp.
int TextureCreatePNG(Texture *outTexture, const char *filename)
{
    FILE *fp = fopen(filename, "rb");
    if (!fp) {
        fprintf(stderr, "TextureCreatePNG: %s: %s\n", filename, strerror(errno));
        return -1;
    }
    if (TextureCheckPNGSize(fp, filename) < 0) {
        fclose(fp);
        return -1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        fprintf(stderr, "TextureCreatePNG: %s: png_create_read_struct failed\n", filename);
        fclose(fp);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        fprintf(stderr, "TextureCreatePNG: %s: png_create_info_struct failed\n", filename);
        png_destroy_read_struct(&png, nullptr, nullptr);
        fclose(fp);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(fp);
        return -1;
    }
    png_set_user_limits(png, kTextureMaxPNGSide, kTextureMaxPNGSide);
    png_init_io(png, fp);
    // Any layout comes out as 8-bit RGB or RGBA: palettes and low-bit grey
    // are expanded, a transparency chunk becomes alpha, grey becomes RGB and
    // 16-bit channels are scaled to 8. 8-bit RGB and RGBA pass unchanged.
    png_read_png(png, info,
                 PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_SCALE_16 | PNG_TRANSFORM_GRAY_TO_RGB,
                 nullptr);
    int bpp = 0;
    uint8_t *pixels = TextureCopyPNGRows(png, info, filename, &bpp);
    int width = (int)png_get_image_width(png, info);
    int height = (int)png_get_image_height(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(fp);
    if (!pixels)
        return -1;
    int result = TextureCreate(outTexture, width, height, bpp, pixels);
    free(pixels);
    return result;
}
