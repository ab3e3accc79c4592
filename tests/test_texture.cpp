// Textures from raw pixels and from text, drawn in the program's 2D mode.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <GL/gl.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include "glcontext.h"
#include "harness.h"
#include "main.h"
#include "texture.h"
#include "util.h"

namespace {

const int kWindow = 1100;
const uint8_t kBackground[3] = {255, 0, 255};

// Every pixel of the pattern differs from its neighbours and from the
// background: red is x, green is y, blue marks the 256-pixel block.
std::vector<uint8_t> Pattern(int width, int height, int bytesPerPixel)
{
    std::vector<uint8_t> data((size_t)width * height * bytesPerPixel);
    uint8_t *p = data.data();
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++, p += bytesPerPixel) {
            p[0] = x & 255;
            p[1] = y & 255;
            p[2] = 64 + ((x >> 8) | (y >> 8) << 2) * 8;
            if (bytesPerPixel == 4)
                p[3] = 255;
        }
    return data;
}

class TextureDrawing : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glcontext::Open(kWindow, kWindow));
        gWindowWidth = kWindow;
        gWindowHeight = kWindow;
        SetFixedGLState();
    }
    void TearDown() override
    {
        glcontext::Close();
    }

    // Clears to colour, which ExpectPicture then takes as the background.
    static void Clear(const uint8_t colour[3])
    {
        memcpy(sBackground, colour, 3);
        glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
    }

    // Draws the texture at (x, y) under a modelview translation that the
    // drawing must ignore and leave in place.
    static void Render(const Texture &texture, int x, int y)
    {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(37, 11, 0);
        TextureRender(&texture, x, y);
        GLfloat m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        EXPECT_EQ(m[12], 37);
        EXPECT_EQ(m[13], 11);
        glLoadIdentity();
    }

    // Compares the area around the rectangle (x, y, width, height) with the
    // expected picture: expect(px, py) inside, the background outside.
    template <typename Expect>
    static void ExpectPicture(int x, int y, int width, int height, Expect expect, int tolerance)
    {
        const int kMargin = 3;
        const glcontext::Pixels shot =
            glcontext::Read(x - kMargin, y - kMargin, width + 2 * kMargin, height + 2 * kMargin);
        int bad = 0;
        for (int py = shot.y; py < shot.y + shot.height; py++)
            for (int px = shot.x; px < shot.x + shot.width; px++) {
                const bool inside = px >= x && px < x + width && py >= y && py < y + height;
                uint8_t want[3];
                if (inside)
                    expect(px - x, py - y, want);
                else
                    memcpy(want, sBackground, 3);
                const uint8_t *got = shot.At(px, py);
                for (int k = 0; k < 3; k++)
                    if (abs(got[k] - want[k]) > tolerance && bad++ < 5)
                        ADD_FAILURE()
                            << "pixel (" << px << ", " << py << ")" << (inside ? " inside" : " outside")
                            << " channel " << k << ": " << (int)got[k] << ", expected " << (int)want[k];
            }
        EXPECT_EQ(bad, 0);
    }

    static uint8_t sBackground[3];
};

uint8_t TextureDrawing::sBackground[3];

TEST_F(TextureDrawing, ImagesDrawTheirOwnPixelsAndNoPadding)
{
    static const struct {
        int width, height, bpp;
        float maxS, maxT;
    } kCases[] = {
        {192, 96, 32, 0.75f, 0.75f},
        {64, 32, 32, 1, 1},
        {1024, 1024, 24, 1, 1},
        {3, 5, 32, 0.75f, 0.625f},
        {1, 3, 24, 1, 0.75f},
        {2, 3, 24, 1, 0.75f},
        {2, 2, 24, 1, 1},
        {1, 1024, 24, 1, 1},
        {3, 5, 24, 0.75f, 0.625f},
        {5, 2, 24, 0.625f, 1},
        {200, 7, 24, 0.78125f, 0.875f},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bpp << " bpp");
        const int bytes = c.bpp / 8;
        const std::vector<uint8_t> data = Pattern(c.width, c.height, bytes);
        Texture texture;
        memset(&texture, 0xA5, sizeof texture);
        ASSERT_EQ(TextureCreate(&texture, c.width, c.height, c.bpp, data.data()), 0);
        ASSERT_NE(texture.texture, 0u);
        EXPECT_EQ(texture.width, c.width);
        EXPECT_EQ(texture.height, c.height);
        EXPECT_EQ(texture.maxS, c.maxS);
        EXPECT_EQ(texture.maxT, c.maxT);
        EXPECT_EQ(texture.hasAlpha, c.bpp == 32);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ((unsigned long)bound, texture.texture);

        Clear(kBackground);
        Render(texture, 10, 20);
        const uint8_t *pixels = data.data();
        const int width = c.width;
        ExpectPicture(
            10, 20, c.width, c.height,
            [&](int px, int py, uint8_t out[3]) {
                memcpy(out, pixels + ((size_t)py * width + px) * bytes, 3);
            },
            0);

        const unsigned long name = texture.texture;
        TextureFree(&texture);
        EXPECT_EQ(texture.texture, 0u);
        EXPECT_FALSE(glIsTexture(name));
        EXPECT_EQ(texture.width, c.width);
        EXPECT_EQ(texture.maxS, c.maxS);
        TextureFree(&texture);
        EXPECT_EQ(texture.texture, 0u);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(TextureDrawing, EmptyRecordDrawsNothingAndFreesHarmlessly)
{
    Texture garbage;
    memset(&garbage, 0xA5, sizeof garbage);
    TextureInit(&garbage);
    EXPECT_EQ(garbage.texture, 0u);
    EXPECT_EQ(garbage.width, 0);
    EXPECT_EQ(garbage.height, 0);
    EXPECT_EQ(garbage.maxS, 0);
    EXPECT_EQ(garbage.maxT, 0);

    // Another texture is still bound: an empty record must not draw with it.
    const std::vector<uint8_t> data = Pattern(4, 4, 4);
    Texture other;
    ASSERT_EQ(TextureCreate(&other, 4, 4, 32, data.data()), 0);
    Texture empty = {0, 50, 40, 1, 1, false};
    Clear(kBackground);
    Render(empty, 10, 20);
    ExpectPicture(
        10, 20, 50, 40, [](int, int, uint8_t out[3]) { memcpy(out, kBackground, 3); }, 0);
    for (int round = 0; round < 2; round++) {
        TextureFree(&empty);
        EXPECT_EQ(empty.texture, 0u);
        EXPECT_EQ(empty.width, 50);
        EXPECT_EQ(empty.height, 40);
    }
    EXPECT_TRUE(glIsTexture(other.texture)) << "freeing an empty record deleted a texture";
    TextureFree(&other);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

class TextTexture : public TextureDrawing {
protected:
    void SetUp() override
    {
        TextureDrawing::SetUp();
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        font = TTF_OpenFont(harness::DefaultFont().c_str(), 60);
        ASSERT_NE(font, nullptr) << harness::DefaultFont() << ": " << TTF_GetError();
    }
    void TearDown() override
    {
        if (font)
            TTF_CloseFont(font);
        TTF_Quit();
        TextureDrawing::TearDown();
    }
    TTF_Font *font = nullptr;
};

const uint8_t kWhite[3] = {255, 255, 255};

TEST_F(TextTexture, NullAndEmptyTextGiveAnEmptyRecord)
{
    for (const char *text : {(const char *)nullptr, ""}) {
        SCOPED_TRACE(text ? "empty text" : "null text");
        Texture texture;
        memset(&texture, 0xA5, sizeof texture);
        EXPECT_EQ(TextureCreateText(&texture, font, text, kWhite), 0);
        EXPECT_EQ(texture.texture, 0u);
        EXPECT_EQ(texture.width, 0);
        EXPECT_EQ(texture.height, 0);
        TextureFree(&texture);
    }
}

// Text the renderer gives no surface for (one of no width) fails with the
// line that names the font and the text, and leaves the record empty.
TEST_F(TextTexture, FailedRenderLeavesAnEmptyRecord)
{
    const char *text = "\xEF\xBB\xBF";  // U+FEFF, a byte-order mark, which SDL_ttf skips
    Texture texture = {4242, 7, 9, 0.5f, 0.25f, true};
    Texture empty;
    TextureInit(&empty);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TextureCreateText(&texture, font, text, kWhite), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcmp(&texture, &empty, sizeof texture), 0) << "the record is not empty";
    EXPECT_EQ(err, std::string("TTF_RenderText_Blended: ") + TTF_GetError() +
                       ": font=" + TTF_FontFaceFamilyName(font) + " text=" + text + "\n");
}

// The texture is as large as SDL_ttf's own rendering of the text, and drawn
// white over black it shows that rendering's coverage.
TEST_F(TextTexture, TextHasTheRenderersSizeAndShape)
{
    const uint8_t kBlack[3] = {0, 0, 0};
    for (const char *text : {"0", "1", "7", ":", "Lunch in ", "Grüße "}) {
        SCOPED_TRACE(text);
        SDL_Color white = {255, 255, 255, 0};
        SDL_Surface *surface = TTF_RenderUTF8_Blended(font, text, white);
        ASSERT_NE(surface, nullptr) << TTF_GetError();
        int w = 0, h = 0;
        ASSERT_EQ(TTF_SizeUTF8(font, text, &w, &h), 0);
        EXPECT_EQ(surface->w, w);

        Texture texture;
        ASSERT_EQ(TextureCreateText(&texture, font, text, kWhite), 0);
        ASSERT_NE(texture.texture, 0u);
        EXPECT_EQ(texture.width, surface->w);
        EXPECT_EQ(texture.height, surface->h);
        EXPECT_EQ(texture.maxS, (float)surface->w / RoundUpPowerOf2(surface->w));
        EXPECT_EQ(texture.maxT, (float)surface->h / RoundUpPowerOf2(surface->h));

        Clear(kBlack);
        Render(texture, 10, 20);
        SDL_LockSurface(surface);
        ExpectPicture(
            10, 20, surface->w, surface->h,
            [&](int px, int py, uint8_t out[3]) {
                const uint8_t *row = (const uint8_t *)surface->pixels + py * surface->pitch;
                Uint8 r, g, b, a;
                SDL_GetRGBA(((const Uint32 *)row)[px], surface->format, &r, &g, &b, &a);
                out[0] = out[1] = out[2] = a;
            },
            1);
        SDL_UnlockSurface(surface);
        SDL_FreeSurface(surface);
        TextureFree(&texture);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// ------------------------------------------------------- any display string

// A copy of a text that ends at the end of a readable page, with an
// unreadable page after it: reading one byte past its terminator crashes,
// in the renderer's code as much as in ours.
class GuardedText {
public:
    explicit GuardedText(const std::string &text)
    {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED || text.size() + 1 > page)
            return;
        mMap = static_cast<char *>(map);
        mSize = 2 * page;
        if (mprotect(mMap + page, page, PROT_NONE) != 0)
            return;
        mText = mMap + page - (text.size() + 1);
        memcpy(mText, text.c_str(), text.size() + 1);
    }
    ~GuardedText()
    {
        if (mMap)
            munmap(mMap, mSize);
    }
    GuardedText(const GuardedText &) = delete;
    GuardedText &operator=(const GuardedText &) = delete;
    const char *Get() const
    {
        return mText;
    }

private:
    char *mMap = nullptr;
    size_t mSize = 0;
    char *mText = nullptr;
};

#define FFFD "\xEF\xBF\xBD"  // U+FFFD REPLACEMENT CHARACTER

struct DisplayStringCase {
    const char *name;
    const char *text;      // what the user gives
    const char *rendered;  // the well-formed text it must look like
};

void PrintTo(const DisplayStringCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each maximal subpart of an ill-formed sequence (a lead byte and the
// continuation bytes that still fit it, or else one byte) is one U+FFFD.
const DisplayStringCase kDisplayStringCases[] = {
    {"CutAtTheEnd", "A\xF0", "A" FFFD},
    {"CutFourByteAtTheEnd", "left \xF4\x8F", "left " FFFD},
    {"CutInTheMiddle",
     "A\xE2\x82"
     "B",
     "A" FFFD "B"},
    {"CutBeforeAnotherLead", "\xE2\x82\xC3\xBC", FFFD "\xC3\xBC"},
    {"CutAlone", "\xF0", FFFD},
    {"Overlong", "x\xC0\xAFy\xE0\x80\xAF", "x" FFFD FFFD "y" FFFD FFFD FFFD},
    {"Surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
    {"BeyondU10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
    {"FiveByteForm", "\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD},
    {"StrayContinuation",
     "A\x80"
     "B\xBF",
     "A" FFFD "B" FFFD},
    {"ValidMultiByte",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD"},
};

class DisplayString : public TextTexture, public testing::WithParamInterface<DisplayStringCase> {};

// The texture holds exactly what SDL_ttf renders for the well-formed text:
// a valid text's very own rendering, U+FFFD where bytes were bad.
TEST_P(DisplayString, RendersAsWellFormedText)
{
    const DisplayStringCase &c = GetParam();
    GuardedText text(c.text);
    ASSERT_NE(text.Get(), nullptr);
    Texture texture;
    ASSERT_EQ(TextureCreateText(&texture, font, text.Get(), kWhite), 0);

    SDL_Surface *surface = TTF_RenderUTF8_Blended(font, c.rendered, SDL_Color{255, 255, 255, 0});
    ASSERT_NE(surface, nullptr) << TTF_GetError();
    ASSERT_EQ(texture.width, surface->w);
    ASSERT_EQ(texture.height, surface->h);
    const int w2 = (int)RoundUpPowerOf2(surface->w), h2 = (int)RoundUpPowerOf2(surface->h);
    std::vector<uint8_t> uploaded((size_t)w2 * h2 * 4);
    glBindTexture(GL_TEXTURE_2D, (GLuint)texture.texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, uploaded.data());
    SDL_LockSurface(surface);
    int differing = 0;
    for (int y = 0; y < surface->h; y++) {
        const uint8_t *want = (const uint8_t *)surface->pixels + (size_t)y * surface->pitch;
        differing += memcmp(&uploaded[(size_t)y * w2 * 4], want, (size_t)surface->w * 4) != 0;
    }
    SDL_UnlockSurface(surface);
    SDL_FreeSurface(surface);
    EXPECT_EQ(differing, 0) << "rows differ from SDL_ttf's rendering of the well-formed text";
    TextureFree(&texture);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayString, testing::ValuesIn(kDisplayStringCases),
                         [](const testing::TestParamInfo<DisplayStringCase> &info) {
                             return info.param.name;
                         });

// The bundled font has a glyph of its own for U+FFFD, so a replaced sequence
// shows as a mark and not as the font's empty box.
TEST_F(TextTexture, FontHasTheReplacementCharacter)
{
    EXPECT_TRUE(TTF_GlyphIsProvided(font, 0xFFFD));
}

}  // namespace
