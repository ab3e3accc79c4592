// Loading PNG files of every colour type into textures, and the failures.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>

#include "glcontext.h"
#include "harness.h"
#include "texture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Each 8-bit sample v as the 16-bit sample v * 257, which every reduction to
// 8 bits turns back into v.
Bytes Widen(const Bytes &samples)
{
    // Writing the byte twice makes the wide sample: 10 becomes 0x0A0A, which is 2570 = 10 * 257.
    // Taking the high byte or dividing by 257 both give 10 again, and the byte order doesn't
    // matter as the halves are equal.
    Bytes out;
    for (uint8_t v : samples) {
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

Bytes ReadFileBytes(const std::string &path)
{
    // Stream-buffer iterators take each byte as it is, including those that look like white space.
    // A file that can't be opened gives an empty result.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Six pixels, row by row, all different, so a swapped pixel, row or channel shows up. kOpaqueRGBA
// holds the same pixels with alpha 255 added.
const Bytes kRGB = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
// The alphas include both ends and their neighbours (0, 1, 2, 254, 255). The pixel with alpha 0
// must keep its colour 70, 80, 90, so multiplying colour by alpha while loading would fail.
const Bytes kRGBA = {10,  20,  30,  255, 40,  50,  60,  128, 70,  80,  90,  0,
                     100, 110, 120, 1,   130, 140, 150, 2,   160, 170, 180, 254};
const Bytes kOpaqueRGBA = {10,  20,  30,  255, 40,  50,  60,  255, 70,  80,  90,  255,
                           100, 110, 120, 255, 130, 140, 150, 255, 160, 170, 180, 255};
const Bytes kGrey = {0, 100, 255, 7, 8, 9};
const Bytes kGreyAsRGBA = {0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255,
                           7, 7, 7, 255, 8,   8,   8,   255, 9,   9,   9,   255};
// Pairs of grey and alpha, using the same six greys as kGrey.
const Bytes kGreyAlpha = {0, 255, 100, 128, 255, 0, 7, 1, 8, 2, 9, 3};
const Bytes kGreyAlphaAsRGBA = {0, 0, 0, 255, 100, 100, 100, 128, 255, 255, 255, 0,
                                7, 7, 7, 1,   8,   8,   8,   2,   9,   9,   9,   3};
// Six entries of three bytes. The 2-bit case passes only the first 12 bytes, four entries, as two
// bits can't index more.
const Bytes kPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7, 200, 100, 50, 1, 2, 3};

png_color_16 Colour(png_uint_16 red, png_uint_16 green, png_uint_16 blue, png_uint_16 grey)
{
    // Starts from zero because a tRNS colour uses only some of the fields: red, green and blue for
    // an RGB image, gray for a grey one.
    png_color_16 c = {};
    c.red = red;
    c.green = green;
    c.blue = blue;
    c.gray = grey;
    return c;
}

// A palette, and tRNS alphas for its first entries when given.
harness::PNGExtras WithPalette(const Bytes &palette, const Bytes &alphas = {})
{
    harness::PNGExtras extras;
    extras.palette = palette;
    // The list may be shorter than the palette, and the entries beyond it are opaque: with {0,
    // 128, 255, 10}, entries 4 and 5 are expected with alpha 255.
    extras.trnsAlphas = alphas;
    return extras;
}

// A tRNS chunk naming one transparent colour (RGB) or grey level.
harness::PNGExtras WithTransparent(png_color_16 colour)
{
    harness::PNGExtras extras;
    // A flag of its own is needed since black, all zeros, is a colour that could be named too.
    extras.trnsHasColour = true;
    extras.trnsColour = colour;
    return extras;
}

// Every case is a 3x2 image, padded to a 4x2 texture.
struct PixelCase {
    const char *name;
    // Bits per sample, not per pixel: 16-bit grey with alpha takes 32 bits a pixel.
    int depth;
    int colourType;
    // Packed as PNG stores them, each row starting on a new byte. At 4 bits, 0x12 0x30 is the row
    // 1, 2, 3 and four unused bits; at 2 bits, 0x6C is 1, 2, 3 and two unused bits; at 1 bit, 0xA0
    // is white, black, white.
    Bytes rows;
    harness::PNGExtras extras;  // palette and tRNS chunk
    // Grey samples below 8 bits are stretched to the full range: a 4-bit 8 becomes 8 * 17 = 136
    // and a 1-bit 1 becomes 255. Palette indices are looked up, not stretched.
    Bytes rgba;                 // expected, top row first
    // True for a tRNS chunk as well, even where the colour type itself has no alpha.
    bool alpha;                 // the texture must keep an alpha channel
};

// clang-format off
const PixelCase kPixelCases[] = {
    {"8-bit RGB", 8, PNG_COLOR_TYPE_RGB, kRGB, {}, kOpaqueRGBA, false},
    // Two channels alike in every pixel, the third not: colour, not grey.
    {"8-bit RGB, red = green", 8, PNG_COLOR_TYPE_RGB, {10, 10, 30, 40, 40, 60, 70, 70, 90, 100, 100, 120, 130, 130, 150, 160, 160, 180}, {},
     {10, 10, 30, 255, 40, 40, 60, 255, 70, 70, 90, 255, 100, 100, 120, 255, 130, 130, 150, 255, 160, 160, 180, 255}, false},
    {"8-bit RGB, red = blue", 8, PNG_COLOR_TYPE_RGB, {10, 20, 10, 40, 50, 40, 70, 80, 70, 100, 110, 100, 130, 140, 130, 160, 170, 160}, {},
     {10, 20, 10, 255, 40, 50, 40, 255, 70, 80, 70, 255, 100, 110, 100, 255, 130, 140, 130, 255, 160, 170, 160, 255}, false},
    {"8-bit RGB, green = blue", 8, PNG_COLOR_TYPE_RGB, {10, 20, 20, 40, 50, 50, 70, 80, 80, 100, 110, 110, 130, 140, 140, 160, 170, 170}, {},
     {10, 20, 20, 255, 40, 50, 50, 255, 70, 80, 80, 255, 100, 110, 110, 255, 130, 140, 140, 255, 160, 170, 170, 255}, false},
    {"8-bit RGBA", 8, PNG_COLOR_TYPE_RGBA, kRGBA, {}, kRGBA, true},
    {"16-bit RGB", 16, PNG_COLOR_TYPE_RGB, Widen(kRGB), {}, kOpaqueRGBA, false},
    {"16-bit RGBA", 16, PNG_COLOR_TYPE_RGBA, Widen(kRGBA), {}, kRGBA, true},
    {"8-bit palette", 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 5, 4, 3}, WithPalette(kPalette),
     {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 255, 200, 100, 50, 255, 9, 8, 7, 255}, false},
    {"4-bit palette", 4, PNG_COLOR_TYPE_PALETTE, {0x12, 0x30, 0x45, 0x00}, WithPalette(kPalette),
     {0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 255, 200, 100, 50, 255, 1, 2, 3, 255, 255, 0, 0, 255}, false},
    {"2-bit palette", 2, PNG_COLOR_TYPE_PALETTE, {0x6C, 0xC4},
     WithPalette(Bytes(kPalette.begin(), kPalette.begin() + 12)),
     {0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 255, 9, 8, 7, 255, 255, 0, 0, 255, 0, 255, 0, 255}, false},
    {"8-bit grey", 8, PNG_COLOR_TYPE_GRAY, kGrey, {}, kGreyAsRGBA, false},
    {"16-bit grey", 16, PNG_COLOR_TYPE_GRAY, Widen(kGrey), {}, kGreyAsRGBA, false},
    {"1-bit grey", 1, PNG_COLOR_TYPE_GRAY, {0xA0, 0x40}, {},
     {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255},
     false},
    {"4-bit grey", 4, PNG_COLOR_TYPE_GRAY, {0x0F, 0x80, 0x5A, 0x30}, {},
     {0,  0,  0,  255, 255, 255, 255, 255, 136, 136, 136, 255, 85, 85, 85, 255, 170, 170, 170, 255, 51,  51,  51,  255},
     false},
    {"8-bit grey with alpha", 8, PNG_COLOR_TYPE_GRAY_ALPHA, kGreyAlpha, {}, kGreyAlphaAsRGBA, true},
    // 32 bits per pixel, like 8-bit RGBA.
    {"16-bit grey with alpha", 16, PNG_COLOR_TYPE_GRAY_ALPHA, Widen(kGreyAlpha), {}, kGreyAlphaAsRGBA, true},
    {"palette with tRNS", 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 5, 4, 3},
     WithPalette(kPalette, {0, 128, 255, 10}),
     {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 1, 2, 3, 255, 200, 100, 50, 255, 9, 8, 7, 10}, true},
    {"RGB with tRNS", 8, PNG_COLOR_TYPE_RGB, kRGB, WithTransparent(Colour(40, 50, 60, 0)),
     {10,  20,  30,  255, 40,  50,  60,  0,   70,  80,  90,  255, 100, 110, 120, 255, 130, 140, 150, 255, 160, 170, 180, 255},
     true},
    {"grey with tRNS", 8, PNG_COLOR_TYPE_GRAY, kGrey, WithTransparent(Colour(0, 0, 0, 100)),
     {0, 0, 0, 255, 100, 100, 100, 0, 255, 255, 255, 255, 7, 7, 7, 255, 8, 8, 8, 255, 9, 9, 9, 255}, true},
};
// clang-format on

class PNGTexture : public testing::Test {
protected:
    void SetUp() override
    {
        // The size matches the 64 by 64 projection in DrawLikeTheBackground, where one unit is one
        // pixel.
        ASSERT_TRUE(glcontext::Open(64, 64));
    }
    void TearDown() override
    {
        glcontext::Close();
    }

    // The whole (padded) texture as RGBA, a grey one as the equal red, green
    // and blue it is drawn with; alphaBits from the texture level.
    static Bytes ReadTexture(const Texture &texture, int w2, int h2, GLint *alphaBits)
    {
        glBindTexture(GL_TEXTURE_2D, texture.texture);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, alphaBits);
        EXPECT_EQ(w, w2);
        EXPECT_EQ(h, h2);
        // glGetTexImage writes the whole level, whatever its size, so a texture larger than
        // expected would overrun the buffer below. The empty result tells the caller to stop.
        if (w != w2 || h != h2)
            return Bytes();
        Bytes texels((size_t)w2 * h2 * 4);
        // By default OpenGL pads each row to a multiple of four bytes. With 1, rows follow each
        // other directly, as the indexing here assumes for any width.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        GLint luminanceBits = 0;
        // Non-zero only if the texture is stored as luminance, which decides how it has to be
        // read.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_LUMINANCE_SIZE, &luminanceBits);
        if (!luminanceBits) {
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            return texels;
        }
        Bytes grey((size_t)w2 * h2);
        // Read as luminance because glGetTexImage returns a luminance texel as red alone, with
        // green and blue 0, when asked for RGBA. The loop below spreads the value over three
        // channels and sets alpha to 255, so this branch suits only textures without alpha.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, grey.data());
        for (size_t i = 0; i < grey.size(); i++)
            texels[i * 4] = texels[i * 4 + 1] = texels[i * 4 + 2] = grey[i], texels[i * 4 + 3] = 255;
        return texels;
    }

    // The texture drawn the way the background is: turned, magnified over the
    // whole window with linear filtering and darkened to a quarter.
    static glcontext::Pixels DrawLikeTheBackground(const Texture &texture)
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Top and bottom are swapped so that y grows downwards, which puts the first row of the
        // texture at the top of the unturned quad.
        glOrtho(0, 64, 64, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, (GLuint)texture.texture);
        // OpenGL applies the last transformation to the vertices first: the quad turns around its
        // own centre and is then moved to the middle of the window.
        glTranslatef(32, 32, 0);
        glRotatef(33.3f, 0, 0, 1);
        glColor4f(0.25f, 0.25f, 0.25f, 1);
        // The window's corners lie 32 * sqrt(2), about 45.25, from its centre. A square reaching
        // 45.3 to each side covers them at any angle, so no background shows.
        const float s = 45.3f;
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-s, -s);
        // maxS and maxT stop at the image's edge and leave out the padding. For 24x20 pixels in a
        // 32x32 texture they are 0.75 and 0.625.
        glTexCoord2f(0, texture.maxT);
        glVertex2f(-s, s);
        glTexCoord2f(texture.maxS, texture.maxT);
        glVertex2f(s, s);
        glTexCoord2f(texture.maxS, 0);
        glVertex2f(s, -s);
        glEnd();
        return glcontext::ReadAll();
    }

    // Loads path into a record of garbage, expecting failure: -1, the record
    // empty; returns stderr.
    static std::string ExpectFailure(const std::string &path)
    {
        // No field starts out empty, so a failing load that left one alone would differ from the
        // record that TextureInit makes.
        Texture texture = {4242, 7, 9, 0.5f, 0.25f, true};
        Texture empty;
        TextureInit(&empty);
        testing::internal::CaptureStderr();
        const int result = TextureCreatePNG(&texture, path.c_str());
        // Collected before the checks, so that the capture has ended by the time an EXPECT can
        // report anything.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(memcmp(&texture, &empty, sizeof texture), 0) << "the record is not empty";
        // The text is left to the caller, as it depends on the failure: the system's reason for a
        // missing file, libpng's for a broken one, the size limit for a large one.
        return err;
    }

    // googletest builds a new fixture object for each test, so each starts with an empty
    // directory. That is why a file name used by one test is still missing in another.
    harness::TempDir dir;
};

TEST_F(PNGTexture, EveryColourTypeBecomesRGBOrRGBA)
{
    int n = 0;
    for (const PixelCase &c : kPixelCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("image" + std::to_string(n++) + ".png");
        ASSERT_TRUE(harness::WriteRawPNG(path, 3, 2, c.depth, c.colourType, c.rows, c.extras));

        Texture texture;
        // The record goes in uninitialised, so TextureCreatePNG has to fill in each field checked
        // below.
        ASSERT_EQ(TextureCreatePNG(&texture, path.c_str()), 0);
        ASSERT_NE(texture.texture, 0u);
        EXPECT_EQ(texture.width, 3);
        EXPECT_EQ(texture.height, 2);
        // Three pixels of a four-texel row give 3 / 4 = 0.75, and two rows need no padding, which
        // gives 1. Floats hold both exactly, so they can be compared without tolerance.
        EXPECT_EQ(texture.maxS, 0.75f);
        EXPECT_EQ(texture.maxT, 1.0f);
        EXPECT_EQ(texture.hasAlpha, c.alpha);

        GLint alphaBits = 0;
        const Bytes texels = ReadTexture(texture, 4, 2, &alphaBits);
        ASSERT_FALSE(texels.empty());
        if (c.alpha) {
            EXPECT_GT(alphaBits, 0) << "the alpha channel was dropped";
        }
        // The two arrays have different row lengths, four texels in the texture and three pixels
        // in the expectation: pixel (1, 1) starts at byte 20 in one and at byte 16 in the other.
        for (int y = 0; y < 2; y++) {
            for (int x = 0; x < 3; x++)
                EXPECT_EQ(Bytes(&texels[(y * 4 + x) * 4], &texels[(y * 4 + x) * 4 + 4]),
                          Bytes(&c.rgba[(y * 3 + x) * 4], &c.rgba[(y * 3 + x) * 4 + 4]))
                    << "pixel (" << x << ", " << y << ")";
            // The padding column must be black: transparent where the texture stores alpha, and
            // opaque where it doesn't, because a missing alpha reads back as 255. The choice
            // follows the stored format, not the table's flag.
            const Bytes padding = {0, 0, 0, (uint8_t)(alphaBits ? 0 : 255)};
            EXPECT_EQ(Bytes(&texels[(y * 4 + 3) * 4], &texels[(y * 4 + 3) * 4 + 4]), padding)
                << "padding of row " << y;
        }
        TextureFree(&texture);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A grey image is kept as one byte a texel, and draws exactly as its RGB
// pixels do, blended and filtered.
TEST_F(PNGTexture, GreyImageDrawsAsItsRGBPixels)
{
    // Neither side is a power of two, so the grey texture is padded in both directions.
    const int kWidth = 24, kHeight = 20;
    Bytes rgb((size_t)kWidth * kHeight * 3);
    // The cast keeps the low eight bits, so the values jump about: p = 7 gives 259 + 1 = 260,
    // stored as 4. Strong contrasts between neighbours make a difference in filtering visible.
    for (size_t p = 0; p < (size_t)kWidth * kHeight; p++)
        rgb[p * 3] = rgb[p * 3 + 1] = rgb[p * 3 + 2] = (uint8_t)(p * 37 + p / 7);
    const std::string path = dir.File("grey.png");
    // Written as colour type RGB, so the loader can find out that the image is grey only from its
    // pixels.
    ASSERT_TRUE(harness::WriteRawPNG(path, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, rgb));

    Texture grey, colour;
    ASSERT_EQ(TextureCreatePNG(&grey, path.c_str()), 0);
    GLint luminanceBits = 0;
    // Asks about the texture currently bound, relying on TextureCreatePNG to leave its new one
    // bound. It must therefore stay ahead of the next texture's creation.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_LUMINANCE_SIZE, &luminanceBits);
    EXPECT_GT(luminanceBits, 0) << "not kept as grey";
    // Takes the same pixels from memory, 24 bits each, as the picture to compare with.
    ASSERT_EQ(TextureCreate(&colour, kWidth, kHeight, 24, rgb.data()), 0);
    const glcontext::Pixels drawn = DrawLikeTheBackground(grey), expected = DrawLikeTheBackground(colour);
    EXPECT_TRUE(drawn.rgb == expected.rgb) << "the grey texture draws another picture";
    TextureFree(&grey);
    TextureFree(&colour);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(PNGTexture, PowerOfTwoImageIsUploadedWhole)
{
    const int kSide = 1024;
    Bytes rows((size_t)kSide * kSide * 3);
    // A row is 3072 bytes, and 3072 * 7 is a multiple of 256, so i * 7 alone would make all rows
    // alike. Adding the row number i / 3072 lets a shifted or repeated row show. The channels of a
    // pixel differ too, so the image isn't grey.
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = (uint8_t)(i * 7 + i / 3072);
    const std::string path = dir.File("julia-1024-gray.png");
    ASSERT_TRUE(harness::WriteRawPNG(path, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, rows));

    Texture texture;
    ASSERT_EQ(TextureCreatePNG(&texture, path.c_str()), 0);
    EXPECT_EQ(texture.width, kSide);
    EXPECT_EQ(texture.height, kSide);
    // 1024 is a power of two, so there is no padding and the image fills the texture.
    EXPECT_EQ(texture.maxS, 1.0f);
    EXPECT_EQ(texture.maxT, 1.0f);
    GLint alphaBits = 0;
    const Bytes texels = ReadTexture(texture, kSide, kSide, &alphaBits);
    ASSERT_FALSE(texels.empty());
    // Mismatches are counted and reported once, as a check for each of over a million pixels could
    // flood the output. Texels are four bytes apart and image pixels three, and only the colour is
    // compared.
    size_t bad = 0;
    for (size_t p = 0; p < (size_t)kSide * kSide; p++)
        bad += memcmp(&texels[p * 4], &rows[p * 3], 3) != 0;
    EXPECT_EQ(bad, 0u) << "texels differ from the image";
    TextureFree(&texture);
}

TEST_F(PNGTexture, MissingFileNamesTheFile)
{
    const std::string path = dir.File("julia-1024-gray.png");
    EXPECT_EQ(ExpectFailure(path), "TextureCreatePNG: " + path + ": No such file or directory\n");
}

TEST_F(PNGTexture, BrokenFilesFailInsideLibpng)
{
    const Bytes kRows(32 * 32 * 3, 0x5A);
    const std::string whole = dir.File("whole.png");
    ASSERT_TRUE(harness::WriteRawPNG(whole, 32, 32, 8, PNG_COLOR_TYPE_RGB, kRows));
    const Bytes png = ReadFileBytes(whole);
    // Makes sure that the cuts below stay inside the file. A PNG starts with 8 bytes of signature
    // and an IHDR chunk of 4 + 4 + 13 + 4 = 25 bytes, so the header ends at byte 33.
    ASSERT_GT(png.size(), 60u);
    const struct {
        const char *name;
        // Built from iterators, not from a C string, so the zero bytes in the PNG header don't end
        // it early.
        std::string contents;
    } kCases[] = {
        {"text", "This is not a PNG file.\n"},
        {"empty file", ""},
        {"signature only", std::string(png.begin(), png.begin() + 8)},
        {"header only", std::string(png.begin(), png.begin() + 33)},
        {"cut in the image data", std::string(png.begin(), png.begin() + png.size() / 2)},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("broken.png");
        ASSERT_TRUE(harness::WriteFile(path, c.contents));
        const std::string err = ExpectFailure(path);
        // Only the library's name is looked for, since each kind of damage brings a message of its
        // own.
        EXPECT_NE(err.find("libpng"), std::string::npos) << "stderr: " << err;
    }
}

// Sides up to 16384 load; a larger side is refused with one line naming the
// file and the limit, before the image is read.
TEST_F(PNGTexture, OversizedImagesAreRefused)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // clang-format off
    const struct {
        // The first three rows stand on both sides of the limit, 16384 and 16385, and test width
        // and height separately.
        int width, height;
        bool complete;  // false: header and first row only
        bool loads;
    } kCases[] = {
        {16384, 1, true, true},
        {16385, 1, true, false},
        {1, 16385, true, false},
        {100000, 100000, false, false},
        {16385, 100000, false, false},
    };
    // clang-format on
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::string path = dir.File("big.png");
        const Bytes row((size_t)c.width * 3, 0x33);
        // A complete image of 100000x100000 pixels would take 30 GB, so the incomplete cases hold
        // a single row, 300000 bytes for that one.
        const Bytes rows = c.complete ? Bytes(row.size() * c.height, 0x33) : row;
        harness::PNGExtras firstRowOnly;
        // -1 writes all rows and 1 stops after the first. Such a file is cut short, so a loader
        // that read the image before checking its size would report something other than the
        // limit.
        firstRowOnly.rowsWritten = c.complete ? -1 : 1;
        ASSERT_TRUE(harness::WriteRawPNG(path, c.width, c.height, 8, PNG_COLOR_TYPE_RGB, rows, firstRowOnly));
        if (c.loads) {
            // A driver with a lower limit couldn't hold this texture, so the test stops here with
            // that reason instead of blaming the loader.
            ASSERT_GE(maxSize, 16384);
            Texture texture;
            EXPECT_EQ(TextureCreatePNG(&texture, path.c_str()), 0);
            EXPECT_EQ(texture.width, c.width);
            TextureFree(&texture);
            continue;
        }
        const std::string err = ExpectFailure(path);
        const std::string prefix = "TextureCreatePNG: " + path + ": ";
        // The prefix and the single line are checked on their own before the full text, so a
        // failure shows which part of the message is wrong.
        EXPECT_EQ(err.compare(0, prefix.size(), prefix), 0) << "stderr: " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "stderr: " << err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_EQ(err, prefix + "image of " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                           " pixels is larger than 16384 on a side\n");
    }
}

}  // namespace
