// What a background file may cost. A hostile PNG fails with status 1, quickly
// and at modest memory; an image whose size could not come from its file is
// refused by name; large valid images that compress as well as deflate can
// still load; chunks the program has no use for are skipped; an image larger
// than the driver's textures is refused with both sizes.
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "glcontext.h"
#include "harness.h"
#include "texture.h"

// 0: the driver's own GL_MAX_TEXTURE_SIZE; otherwise the limit that this
// test program's context reports. Every other query goes to the driver.
static GLint gMaxTextureSize;

extern "C" void glGetIntegerv(GLenum name, GLint *value)
{
    typedef void (*GetIntegerv)(GLenum, GLint *);
    static const GetIntegerv driver = (GetIntegerv)dlsym(RTLD_NEXT, "glGetIntegerv");
    if (name == GL_MAX_TEXTURE_SIZE && gMaxTextureSize > 0) {
        *value = gMaxTextureSize;
        return;
    }
    driver(name, value);
}

namespace {

// PNG files put together chunk by chunk, so that a test can write what no
// encoder would: a length field that lies, image data of exactly one size.
std::string BigEndian32(uint32_t v)
{
    const char bytes[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    return std::string(bytes, 4);
}

std::string Chunk(const std::string &type, const std::string &data)
{
    const std::string body = type + data;
    const uint32_t crc = (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size());
    return BigEndian32((uint32_t)data.size()) + body + BigEndian32(crc);
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

std::string Header(uint32_t width, uint32_t height, int depth, int colourType, bool interlaced)
{
    const char tail[5] = {(char)depth, (char)colourType, 0, 0, (char)interlaced};
    return Chunk("IHDR", BigEndian32(width) + BigEndian32(height) + std::string(tail, 5));
}

std::string Deflate(const std::string &raw)
{
    uLongf size = compressBound((uLong)raw.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2((Bytef *)&out[0], &size, (const Bytef *)raw.data(), (uLong)raw.size(), 9), Z_OK);
    out.resize(size);
    return out;
}

// The image data of a uniform image before compression: every row of every
// pass a filter byte 0 followed by its packed samples, all of them value.
std::string UniformImageData(uint32_t width, uint32_t height, int bitsPerPixel, bool interlaced, char value)
{
    std::string data;
    for (int pass = 0; pass < (interlaced ? 7 : 1); pass++) {
        const uint32_t columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
        const uint32_t rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        if (!columns)
            continue;
        const std::string row =
            std::string(1, '\0') + std::string(((size_t)columns * bitsPerPixel + 7) / 8, value);
        for (uint32_t y = 0; y < rows; y++)
            data += row;
    }
    return data;
}

// The whole file, with extra chunks (a palette) before the image data.
std::string UniformPNG(uint32_t width, uint32_t height, int depth, int colourType, int channels,
                       bool interlaced, char value, const std::string &extra = "")
{
    return kSignature + Header(width, height, depth, colourType, interlaced) + extra +
           Chunk("IDAT", Deflate(UniformImageData(width, height, channels * depth, interlaced, value))) +
           Chunk("IEND", "");
}

// A 1x16 RGBA image, then a tEXt chunk whose length field claims 1.8 GB.
std::string ChunkBomb()
{
    return kSignature + Header(1, 16, 8, PNG_COLOR_TYPE_RGBA, false) +
           Chunk("IDAT", Deflate(std::string(16 * 5, '\0'))) + BigEndian32(0x6B841AC4) + "tEXt" +
           std::string("Comment\0abcdefgh", 16);
}

// A complete file that declares 16384x16384 RGB and holds a few bytes of it.
std::string TinyHugeImage()
{
    return kSignature + Header(16384, 16384, 8, PNG_COLOR_TYPE_RGB, false) +
           Chunk("IDAT", Deflate(std::string(1000, '\0'))) + Chunk("IEND", "");
}

// A complete file of 100 bytes that declares a 1032x100 grey image: its data
// takes 100 rows of 1033 bytes, a hundred bytes more than 1032 times the file.
std::string JustPastTheBound()
{
    const std::string start = kSignature + Header(1032, 100, 8, PNG_COLOR_TYPE_GRAY, false) +
                              Chunk("IDAT", Deflate(std::string(1033, '\0')));
    const std::string end = Chunk("IEND", "");
    // A private chunk, which the program skips, pads the file to its size.
    return start + Chunk("prVt", std::string(100 - 12 - start.size() - end.size(), 'x')) + end;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ------------------------------------------------- the program on hostile files

struct HostileCase {
    const char *name;
    std::string (*contents)();
    bool libpngReports;  // true: libpng's own lines; false: the one line below
    const char *line;    // printf format of the line, given the file's size
};

const HostileCase kHostileCases[] = {
    {"ChunkBomb", ChunkBomb, true, ""},
    {"TinyHugeImage", TinyHugeImage, false,
     "TextureCreatePNG: julia-1024-gray.png: image of 16384x16384 pixels cannot come from a file "
     "of %zu bytes"},
    {"JustPastTheBound", JustPastTheBound, false,
     "TextureCreatePNG: julia-1024-gray.png: image of 1032x100 pixels cannot come from a file of %zu bytes"},
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileBackground : public testing::TestWithParam<HostileCase> {};

// The program fails as at any broken background, within a small fraction of
// the memory the file claims, measured over the child's whole life.
TEST_P(HostileBackground, FailsQuicklyAndSmall)
{
    const HostileCase &c = GetParam();
    const std::string contents = c.contents();
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, harness::Image(4, 4)));
    ASSERT_TRUE(harness::WriteFile(dir.File("julia-1024-gray.png"), contents));

    harness::Child child =
        harness::Spawn(harness::OnSharedDisplay({"-w", "-s", "320x240", "2359", "x %s"}, dir.path));
    ASSERT_GT(child.pid, 0) << child.err;
    std::string err;
    ASSERT_EQ(harness::Wait(&child, harness::kStepBudget, nullptr, &err), 1) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
    EXPECT_LT(child.peakRssKb, 200 * 1024) << "peak RSS in KiB";
    RecordProperty("peak_rss_kib", std::to_string(child.peakRssKb));

    const std::vector<std::string> lines = Lines(err);
    ASSERT_FALSE(lines.empty());
    if (c.libpngReports) {
        for (const std::string &line : lines)
            EXPECT_EQ(line.compare(0, 7, "libpng "), 0) << "stderr: " << err;
        EXPECT_EQ(lines.back().compare(0, 13, "libpng error:"), 0) << "stderr: " << err;
        return;
    }
    char expected[256];
    snprintf(expected, sizeof expected, c.line, contents.size());
    EXPECT_EQ(err, std::string(expected) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, HostileBackground, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase> &info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------ loading in a context

class PNGBounds : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glcontext::Open(64, 64));
    }
    void TearDown() override
    {
        gMaxTextureSize = 0;
        glcontext::Close();
    }

    // Writes contents and loads it; the result, with stderr in *err.
    int Load(const std::string &contents, Texture *texture, std::string *err)
    {
        const std::string path = dir.File("image.png");
        EXPECT_TRUE(harness::WriteFile(path, contents));
        testing::internal::CaptureStderr();
        const int result = TextureCreatePNG(texture, path.c_str());
        *err = testing::internal::GetCapturedStderr();
        return result;
    }

    harness::TempDir dir;
};

struct UniformCase {
    const char *name;
    uint32_t width, height;
    int depth, colourType, channels;
    bool interlaced;
    char value;
    size_t maxFileSize;  // bytes the compressed file stays below
};

// Zeros compress about 1028:1, within half a percent of what deflate can
// reach: the bound must still let these through.
const UniformCase kUniformCases[] = {
    {"Grey", 8192, 8192, 8, PNG_COLOR_TYPE_GRAY, 1, false, (char)0x80, 400 * 1024},
    {"Black", 8192, 8192, 8, PNG_COLOR_TYPE_GRAY, 1, false, 0, 70 * 1024},
    {"BlackInterlaced", 4096, 4096, 8, PNG_COLOR_TYPE_GRAY, 1, true, 0, 20 * 1024},
    // One bit a pixel in the file, 24 once decoded: the bound counts the file's.
    {"BlackOneBit", 8192, 8192, 1, PNG_COLOR_TYPE_GRAY, 1, false, 0, 10 * 1024},
    {"BlackPaletteInterlaced", 3000, 1000, 2, PNG_COLOR_TYPE_PALETTE, 1, true, 0, 2 * 1024},
};

void PrintTo(const UniformCase &c, std::ostream *os)
{
    *os << c.name;
}

class LargeUniformImage : public PNGBounds, public testing::WithParamInterface<UniformCase> {};

TEST_P(LargeUniformImage, Loads)
{
    const UniformCase &c = GetParam();
    const std::string palette = c.colourType == PNG_COLOR_TYPE_PALETTE ? Chunk("PLTE", "\x10\x20\x30") : "";
    const std::string contents =
        UniformPNG(c.width, c.height, c.depth, c.colourType, c.channels, c.interlaced, c.value, palette);
    EXPECT_LT(contents.size(), c.maxFileSize);
    RecordProperty("file_bytes", std::to_string(contents.size()));

    Texture texture;
    std::string err;
    ASSERT_EQ(Load(contents, &texture, &err), 0) << err;
    EXPECT_EQ(err, "") << "libpng found the image data too short or too long";
    EXPECT_EQ(texture.width, (int)c.width);
    EXPECT_EQ(texture.height, (int)c.height);
    TextureFree(&texture);
}

INSTANTIATE_TEST_SUITE_P(Images, LargeUniformImage, testing::ValuesIn(kUniformCases),
                         [](const testing::TestParamInfo<UniformCase> &info) {
                             return std::string(info.param.name);
                         });

// Text, time, colour profiles and unknown chunks are skipped unread, however
// large or malformed; an image data chunk larger than the ancillary chunks
// still loads.
TEST_F(PNGBounds, ChunksThePictureDoesNotUseAreSkipped)
{
    const std::string rows = std::string("\0\x0a\x14\x1e\x28\x32\x3c\x46\x50\x5a", 10) +
                             std::string("\0\x64\x6e\x78\x82\x8c\x96\xa0\xaa\xb4", 10);
    const std::string kNotZlib(3000, '\x55');
    std::string noise(1200 * 1024, '\0');
    uint32_t seed = 12345;
    for (char &byte : noise) {
        seed = seed * 1103515245u + 12345u;
        byte = (char)(seed >> 24);
    }
    const std::string image = Chunk("IDAT", Deflate(rows));
    const struct {
        const char *name;
        std::string extra;  // chunks between IHDR and IDAT
    } kCases[] = {
        {"huge text", Chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(4 << 20, 'x'))},
        {"broken compressed text", Chunk("zTXt", std::string("Title\0\0", 7) + kNotZlib)},
        {"broken colour profile", Chunk("iCCP", std::string("icc\0\0", 5) + kNotZlib)},
        {"broken time", Chunk("tIME", "?")},
        {"large private chunk", Chunk("prVt", noise.substr(0, 300 * 1024))},
        {"repeated gamma", Chunk("gAMA", BigEndian32(45455)) + Chunk("gAMA", BigEndian32(0))},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        Texture texture;
        std::string err;
        const std::string contents =
            kSignature + Header(3, 2, 8, PNG_COLOR_TYPE_RGB, false) + c.extra + image + Chunk("IEND", "");
        ASSERT_EQ(Load(contents, &texture, &err), 0) << err;
        EXPECT_EQ(texture.width, 3);
        TextureFree(&texture);
    }

    // 640x600 RGB of noise in one image data chunk above 1 MiB.
    std::string noisyRows;
    for (int y = 0; y < 600; y++)
        noisyRows += std::string(1, '\0') + noise.substr((size_t)y * 1920, 1920);
    const std::string oneChunk = kSignature + Header(640, 600, 8, PNG_COLOR_TYPE_RGB, false) +
                                 Chunk("IDAT", Deflate(noisyRows)) + Chunk("IEND", "");
    Texture texture;
    std::string err;
    ASSERT_GT(oneChunk.size(), 1u << 20);
    ASSERT_EQ(Load(oneChunk, &texture, &err), 0) << err;
    EXPECT_EQ(err, "");
    TextureFree(&texture);
}

// With a driver that takes textures of at most 256 on a side, an image that
// pads to more is refused with both sizes; one that fits loads.
TEST_F(PNGBounds, TextureLargerThanTheDriverTakesIsRefused)
{
    gMaxTextureSize = 256;
    const struct {
        uint32_t width, height;
        const char *refusal;  // after "TextureCreatePNG: PATH: "; null: loads
    } kCases[] = {
        {256, 256, nullptr},
        {200, 129, nullptr},
        {257, 10, "image of 257x10 pixels needs a 512x16 texture, larger than GL_MAX_TEXTURE_SIZE 256"},
        {3, 300, "image of 3x300 pixels needs a 4x512 texture, larger than GL_MAX_TEXTURE_SIZE 256"},
        {512, 512, "image of 512x512 pixels needs a 512x512 texture, larger than GL_MAX_TEXTURE_SIZE 256"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::string contents =
            UniformPNG(c.width, c.height, 8, PNG_COLOR_TYPE_RGB, 3, false, (char)0x40);
        Texture texture = {4242, 7, 9, 0.5f, 0.25f, false};
        std::string err;
        const int result = Load(contents, &texture, &err);
        if (!c.refusal) {
            EXPECT_EQ(result, 0) << err;
            EXPECT_EQ(texture.width, (int)c.width);
            TextureFree(&texture);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(texture.texture, 0u) << "the record is not empty";
        EXPECT_EQ(texture.width, 0) << "the record is not empty";
        EXPECT_EQ(err, "TextureCreatePNG: " + dir.File("image.png") + ": " + c.refusal + "\n");
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
