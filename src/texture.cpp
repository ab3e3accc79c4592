// Textures: raw pixels, text and PNG files into OpenGL texture objects, and
// pixel-aligned drawing of them in the 2D mode.
#include "texture.h"

#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <GL/gl.h>
#include <png.h>

#include "util.h"

// Nothing larger fits in a texture on any driver we run on; refusing such
// files up front keeps a hostile header from asking for gigabytes.
static const uint32_t kTextureMaxPNGSide = 16384;

// The only ancillary chunk the program reads is tRNS (at most 256 bytes);
// the others are skipped unread. No chunk may make libpng allocate more than
// this; the metadata of ordinary files (XMP text, colour profiles) stays
// below it, so they load without a warning.
static const png_alloc_size_t kTextureMaxPNGChunk = 1024 * 1024;

// Deflate codes a run of 258 bytes in no fewer than 2 bits (a 1-bit length
// code and a 1-bit distance code), so no zlib stream inflates to more than
// 1032 times its own size.
static const uint64_t kTextureMaxInflation = 1032;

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
static uint8_t *TexturePad(int width, int height, size_t bytesPerPixel, const uint8_t *data, uint32_t w2,
                           uint32_t h2)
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
    assert(bpp == 8 || bpp == 24 || bpp == 32);
    TextureInit(outTexture);
    size_t bytesPerPixel = bpp / 8;
    float maxS = 1, maxT = 1;
    uint32_t uploadWidth = width, uploadHeight = height;
    uint8_t *padded = nullptr;
    if (!TextureIsPowerOf2(width) || !TextureIsPowerOf2(height)) {
        uploadWidth = RoundUpPowerOf2(width);
        uploadHeight = RoundUpPowerOf2(height);
        maxS = (float)width / (float)uploadWidth;
        maxT = (float)height / (float)uploadHeight;
        padded = TexturePad(width, height, bytesPerPixel, data, uploadWidth, uploadHeight);
        if (!padded) {
            fprintf(stderr, "TextureCreate: out of memory\n");
            return -1;
        }
        data = padded;
    }

    GLenum format = bpp == 8 ? GL_LUMINANCE : bpp == 24 ? GL_RGB : GL_RGBA;
    GLuint name = 0;
    glGenTextures(1, &name);
    *outTexture = {name, width, height, maxS, maxT, bpp == 32};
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
static int TextureCreateWellFormedText(Texture *outTexture, TTF_Font *font, const char *text,
                                       const uint8_t *color)
{
    SDL_Color sdlColor = {color[0], color[1], color[2], 0};
    SDL_Surface *surface = TTF_RenderUTF8_Blended(font, text, sdlColor);
    if (!surface) {
        const char *family = TTF_FontFaceFamilyName(font);
        fprintf(stderr, "TTF_RenderText_Blended: %s: font=%s text=%s\n", SDL_GetError(), family ? family : "",
                text);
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
    TextureInit(outTexture);
    if (!text || !text[0])
        return 0;
    if (TextureIsUTF8(text))
        return TextureCreateWellFormedText(outTexture, font, text, color);
    char *clean = TextureCleanUTF8(text);
    if (!clean) {
        fprintf(stderr, "TextureCreateText: out of memory\n");
        return -1;
    }
    int result = TextureCreateWellFormedText(outTexture, font, clean, color);
    free(clean);
    return result;
}

// Size of the open file in bytes; -1 when it is not a regular file.
static long long TextureFileSize(FILE *fp)
{
    struct stat st;
    if (fstat(fileno(fp), &st) < 0 || !S_ISREG(st.st_mode))
        return -1;
    return (long long)st.st_size;
}

// Bytes that a PNG's image data inflates to: each row of each interlace pass
// is one filter-type byte and its packed samples; an empty pass has no rows.
static uint64_t TexturePNGDataSize(uint32_t width, uint32_t height, int bitsPerPixel, bool interlaced)
{
    if (!interlaced)
        return (uint64_t)height * (1 + ((uint64_t)width * bitsPerPixel + 7) / 8);
    uint64_t size = 0;
    for (int pass = 0; pass < 7; pass++) {
        uint64_t columns = PNG_PASS_COLS(width, pass);
        uint64_t rows = PNG_PASS_ROWS(height, pass);
        if (columns && rows)
            size += rows * (1 + (columns * bitsPerPixel + 7) / 8);
    }
    return size;
}

// What a PNG's header says about the cost of decoding it.
struct TexturePNGHeader {
    uint32_t width;    // pixels
    uint32_t height;   // pixels
    int bitsPerPixel;  // as stored in the file: channels times bit depth
    bool interlaced;   // Adam7
};

static uint32_t TextureReadBigEndian32(const uint8_t *bytes)
{
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// Reads the signature and IHDR fields at the start of the file, then rewinds
// it. False when they are not a valid header (libpng reports those).
// libpng reads the header again, but its png_read_info returns only once it
// has read every chunk up to the image data: a huge image whose file ends
// before that would fail with libpng's bare "Read Error". Read here first,
// its size is refused with a line that says why.
static bool TextureReadPNGHeader(FILE *fp, TexturePNGHeader *outHeader)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Channels by colour type: grey, -, RGB, palette, grey and alpha, -, RGBA.
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    uint8_t header[29];  // signature, chunk length and type, 13 bytes of IHDR
    size_t got = fread(header, 1, sizeof header, fp);
    rewind(fp);
    if (got < sizeof header || memcmp(header, kSignature, 8) != 0 || memcmp(header + 12, "IHDR", 4) != 0)
        return false;
    int depth = header[24], colourType = header[25], interlace = header[28];
    if (colourType > 6 || !kChannels[colourType] || depth > 16 || !TextureIsPowerOf2(depth) || interlace > 1)
        return false;
    outHeader->width = TextureReadBigEndian32(header + 16);
    outHeader->height = TextureReadBigEndian32(header + 20);
    outHeader->bitsPerPixel = kChannels[colourType] * depth;
    outHeader->interlaced = interlace == 1;
    return true;
}

// Refuses, from the header alone and before libpng reads on, an image larger
// than any texture, one whose image data could not come from a file of this
// size, and one whose power-of-two texture is larger than the driver takes
// (no limit without a current context). Rewinds the file. Returns 0 or -1
// after one line.
static int TextureCheckPNGBounds(FILE *fp, const char *filename)
{
    TexturePNGHeader h;
    if (!TextureReadPNGHeader(fp, &h))
        return 0;
    if (h.width > kTextureMaxPNGSide || h.height > kTextureMaxPNGSide) {
        fprintf(stderr, "TextureCreatePNG: %s: image of %ux%u pixels is larger than %u on a side\n", filename,
                h.width, h.height, kTextureMaxPNGSide);
        return -1;
    }
    long long fileSize = TextureFileSize(fp);
    uint64_t dataSize = TexturePNGDataSize(h.width, h.height, h.bitsPerPixel, h.interlaced);
    if (fileSize >= 0 && (uint64_t)fileSize * kTextureMaxInflation < dataSize) {
        fprintf(stderr, "TextureCreatePNG: %s: image of %ux%u pixels cannot come from a file of %lld bytes\n",
                filename, h.width, h.height, fileSize);
        return -1;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    uint32_t w2 = RoundUpPowerOf2(h.width), h2 = RoundUpPowerOf2(h.height);
    if (maxSize > 0 && (w2 > (uint32_t)maxSize || h2 > (uint32_t)maxSize)) {
        fprintf(
            stderr,
            "TextureCreatePNG: %s: image of %ux%u pixels needs a %ux%u texture, larger than GL_MAX_TEXTURE_SIZE %d\n",
            filename, h.width, h.height, w2, h2, maxSize);
        return -1;
    }
    return 0;
}

// The functions below that call into libpng set its jump point first: a
// decoding error returns -1 from them after libpng's own message. They hold
// nothing with a destructor.

// Reads the chunks up to the image data.
static int TextureReadPNGInfo(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return -1;
    png_read_info(png, info);
    return 0;
}

// Any layout comes out as 8-bit RGB or RGBA: palettes and low-bit grey are
// expanded, a transparency chunk becomes alpha, grey becomes RGB and 16-bit
// channels are scaled to 8. 8-bit RGB and RGBA pass unchanged. Returns the
// number of interlace passes, or -1.
static int TextureStartPNGImage(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return -1;
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

// Decodes every pass straight into rows rowSize bytes apart, then reads the
// rest of the file.
static int TextureReadPNGRows(png_structp png, int passes, uint32_t height, size_t rowSize, uint8_t *pixels)
{
    if (setjmp(png_jmpbuf(png)))
        return -1;
    for (int pass = 0; pass < passes; pass++)
        for (uint32_t y = 0; y < height; y++)
            png_read_row(png, pixels + y * rowSize, nullptr);
    png_read_end(png, nullptr);
    return 0;
}

// Decodes the open file into outImage. Returns 0, or -1 after one line with
// outImage->pixels null.
static int TextureDecodePNG(png_structp png, png_infop info, FILE *fp, const char *filename,
                            TextureImage *outImage)
{
    // Only the image and its transparency matter; text, time, colour
    // profiles and the like are skipped without being stored.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, kTextureMaxPNGChunk);
    png_set_user_limits(png, kTextureMaxPNGSide, kTextureMaxPNGSide);
    png_init_io(png, fp);
    if (TextureReadPNGInfo(png, info) < 0)
        return -1;
    int passes = TextureStartPNGImage(png, info);
    if (passes < 0)
        return -1;
    uint32_t width = png_get_image_width(png, info);
    uint32_t height = png_get_image_height(png, info);
    int bpp = png_get_channels(png, info) * png_get_bit_depth(png, info);
    if (bpp != 24 && bpp != 32) {
        fprintf(stderr, "TextureCreatePNG: %s: unsupported pixel layout (%d bits per pixel)\n", filename,
                bpp);
        return -1;
    }
    size_t rowSize = (size_t)width * bpp / 8;
    uint8_t *pixels = static_cast<uint8_t *>(calloc(height, rowSize));
    if (!pixels) {
        fprintf(stderr, "TextureCreatePNG: out of memory\n");
        return -1;
    }
    if (TextureReadPNGRows(png, passes, height, rowSize, pixels) < 0) {
        free(pixels);
        return -1;
    }
    *outImage = {pixels, (int)width, (int)height, bpp};
    return 0;
}

// An RGB image whose every pixel is grey becomes one byte a pixel, in place:
// a quarter of the texture's memory, which the renderer reads for every pixel
// of the background in every frame. A luminance texel is sampled as equal
// red, green and blue, so the picture stays the same. The buffer shrinks to
// the grey bytes: the image may be kept for the whole run.
static void TextureNarrowGrey(TextureImage *image)
{
    if (image->bpp != 24)
        return;
    size_t count = (size_t)image->width * image->height;
    const uint8_t *p = image->pixels;
    for (size_t i = 0; i < count; i++, p += 3)
        if (p[0] != p[1] || p[0] != p[2])
            return;
    for (size_t i = 0; i < count; i++)
        image->pixels[i] = image->pixels[3 * i];
    image->bpp = 8;
    uint8_t *smaller = static_cast<uint8_t *>(realloc(image->pixels, count ? count : 1));
    if (smaller)
        image->pixels = smaller;
}

// Decodes the open file, after the bounds check, into outImage, with libpng's
// structures made and destroyed here. Returns 0, or -1 after one line with
// outImage->pixels null. The caller owns and closes the file.
static int TextureReadPNGFile(FILE *fp, const char *filename, TextureImage *outImage)
{
    if (TextureCheckPNGBounds(fp, filename) < 0)
        return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        fprintf(stderr, "TextureCreatePNG: %s: png_create_read_struct failed\n", filename);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        fprintf(stderr, "TextureCreatePNG: %s: png_create_info_struct failed\n", filename);
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    int result = TextureDecodePNG(png, info, fp, filename, outImage);
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

int TextureCreatePNG(Texture *outTexture, const char *filename)
{
    TextureInit(outTexture);
    TextureImage image;
    if (TextureImageLoadPNG(&image, filename) < 0)
        return -1;
    int result = TextureCreate(outTexture, image.width, image.height, image.bpp, image.pixels);
    TextureImageFree(&image);
    return result;
}

// The file is opened and closed here and nowhere else, on one path, by hand:
// libpng's jump points are set further down (TextureDecodePNG's helpers), and
// nothing with a destructor is kept on any frame of this load.
int TextureImageLoadPNG(TextureImage *outImage, const char *filename)
{
    *outImage = {};
    // Checked before the open, which a FIFO would block.
    if (CheckRegularFile(filename, nullptr) < 0) {
        fprintf(stderr, "TextureCreatePNG: %s: not a regular file\n", filename);
        return -1;
    }
    FILE *fp = fopen(filename, "rb");
    if (!fp) {
        fprintf(stderr, "TextureCreatePNG: %s: %s\n", filename, strerror(errno));
        return -1;
    }
    // The file and libpng's structures go before the caller's upload, so the
    // peak is the decoded image and the padded copy TextureCreate makes of it.
    int result = TextureReadPNGFile(fp, filename, outImage);
    fclose(fp);
    if (result == 0)
        TextureNarrowGrey(outImage);
    return result;
}

void TextureImageFree(TextureImage *image)
{
    free(image->pixels);
    *image = {};
}
