// The logo's appearance cycle: placement, box swing, fades and resets; the
// resting fan as the program draws it; and the logo drawn over depth left
// from elsewhere, which must give the picture of a full depth clear.
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include "glcontext.h"
#include "harness.h"
#include "main.h"
#include "util.h"

namespace {

struct Placement {
    float x, y, z, angle;
};

// The placement ResetAnimation must draw next: z first, then x and y from
// it, then the turn.
Placement NextPlacement()
{
    Placement p;
    p.z = RandFloatRange(-600, -80);
    p.x = RandFloatRange(p.z / -3, p.z / 3);
    p.y = RandFloatRange(p.z / -8, p.z / 3);
    p.angle = RandFloatRange(-45, 45);
    return p;
}

void ExpectPlacement(const Placement &p)
{
    EXPECT_EQ(gBinPos.x, p.x);
    EXPECT_EQ(gBinPos.y, p.y);
    EXPECT_EQ(gBinPos.z, p.z);
    EXPECT_EQ(gBinAngle, p.angle);
}

void ExpectBoxes(float offset)
{
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(gBoxAngles[i], offset - 9 * i, 1e-3) << "box " << i;
}

void Ticks(int count, float delta)
{
    for (int i = 0; i < count; i++)
        UpdateLogo(delta);
}

const unsigned kSeeds[] = {1, 2, 42, 12345, 20261218, 0xdeadbeef};

TEST(ResetAnimation, PlacesTheLogoInFrontOfTheCamera)
{
    for (unsigned seed : kSeeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        srand(seed);
        for (int round = 0; round < 200; round++) {
            gBinLifeLeft = -1;
            for (float &angle : gBoxAngles)
                angle = 77;
            ResetAnimation();
            const float z = gBinPos.z;
            ASSERT_GE(z, -600);
            ASSERT_LE(z, -80);
            ASSERT_GE(gBinPos.x, z / 3);
            ASSERT_LE(gBinPos.x, z / -3);
            ASSERT_GE(gBinPos.y, z / 3);
            ASSERT_LE(gBinPos.y, z / -8);
            ASSERT_GE(gBinAngle, -45);
            ASSERT_LE(gBinAngle, 45);
            ASSERT_EQ(gBinLifeLeft, 5);
            ASSERT_NO_FATAL_FAILURE(ExpectBoxes(0));
        }
        // The draws come in a fixed order, so the seed fixes the placement.
        srand(seed);
        const Placement expected = NextPlacement();
        srand(seed);
        ResetAnimation();
        ExpectPlacement(expected);
    }
}

TEST(UpdateLogo, BoxesSwingIntoTheirRestingFan)
{
    srand(7);
    ResetAnimation();
    Ticks(50, 0.025f);  // 1.25 s at 72 degrees a second
    ExpectBoxes(90);
    EXPECT_NEAR(gBinLifeLeft, 3.75f, 1e-4);

    srand(7);
    ResetAnimation();
    Ticks(124, 0.02f);  // one tick short of 2.5 s
    EXPECT_LT(gBoxAngles[0], 180);
    EXPECT_GT(gBoxAngles[0], 178);
    Ticks(2, 0.02f);
    ExpectBoxes(180);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(gBoxAngles[i], 180 - 9 * i) << "box " << i << " not exactly at rest";
    Ticks(50, 0.02f);  // and they stay there
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(gBoxAngles[i], 180 - 9 * i) << "box " << i << " moved on";

    // One long tick stops every box exactly at rest.
    for (float tick : {2.5f, 2.51f, 3.0f, 4.9f}) {
        srand(7);
        ResetAnimation();
        UpdateLogo(tick);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(gBoxAngles[i], 180 - 9 * i) << "box " << i << " after a tick of " << tick;
    }
}

TEST(LogoAlpha, FadesInOverTheFirstSecondAndOutOverTheLast)
{
    // clang-format off
    static const struct {
        int ticks;  // of 0.02 s from a reset
        float alpha;
    } kCases[] = {
        {0, 0},
        {1, 0.02f},
        {12, 0.24f},
        {25, 0.5f},
        {40, 0.8f},
        {60, 1},
        {125, 1},
        {190, 1},
        {205, 0.9f},
        {225, 0.5f},
        {240, 0.2f},
        {248, 0.04f},
    };
    // clang-format on
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ticks * 0.02 << " s into the appearance");
        srand(3);
        ResetAnimation();
        Ticks(c.ticks, 0.02f);
        EXPECT_NEAR(LogoAlpha(), c.alpha, 1e-4);
    }
}

// The tick that ends an appearance starts the next one and already moves its
// boxes by that tick's step; the overshoot below zero is dropped.
TEST(UpdateLogo, ResetTickStartsAFreshAppearance)
{
    srand(11);
    NextPlacement();
    const Placement next = NextPlacement();
    srand(11);
    ResetAnimation();
    Ticks(240, 0.02f);  // 4.8 s

    UpdateLogo(0.25f);  // ends the appearance 0.05 s early
    ExpectPlacement(next);
    EXPECT_EQ(gBinLifeLeft, 5);
    EXPECT_EQ(LogoAlpha(), 0);
    ExpectBoxes(0.25f * 72);

    UpdateLogo(0.02f);
    EXPECT_NEAR(LogoAlpha(), 0.02f, 1e-5);
}

// One stalled tick longer than an appearance resets once and carries every
// box straight to rest.
TEST(UpdateLogo, StalledTickResetsOnce)
{
    for (float stall : {5.0f, 5.5f, 6.0f, 12.0f, 100.0f}) {
        SCOPED_TRACE(testing::Message() << "stall of " << stall << " s");
        srand(5);
        NextPlacement();
        const Placement second = NextPlacement();

        srand(5);
        ResetAnimation();
        UpdateLogo(stall);
        ExpectPlacement(second);
        EXPECT_EQ(gBinLifeLeft, 5);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(gBoxAngles[i], 180 - 9 * i) << "box " << i;
    }
}

// The resting fan drawn with the real meshes, straight on: from grey next to
// the bin, each box is redder than the one below it, up to red at the top.
// Each box is sampled at its centre, on its front face.
// A size x size context with the real meshes loaded, in the 3D mode.
::testing::AssertionResult OpenLogo(int size)
{
    if (!glcontext::Open(size, size))
        return ::testing::AssertionFailure() << "no OpenGL context";
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(harness::DataDir().c_str()) != 0)
        return ::testing::AssertionFailure() << "cannot go to the data folder";
    const int loaded = LoadLogo();
    if (chdir(cwd) != 0 || loaded != 0)
        return ::testing::AssertionFailure() << "the meshes did not load";
    gWindowWidth = gWindowHeight = size;
    SetFixedGLState();
    SetRenderMode3D();
    glBindTexture(GL_TEXTURE_2D, 0);
    return ::testing::AssertionSuccess();
}

// The pixel that the point (x, y, z) of eye space lands on in the picture
// drawn under the current projection and viewport; null outside the window.
const uint8_t *PixelAt(const glcontext::Pixels &pixels, double x, double y, double z)
{
    GLdouble projection[16], identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLint viewport[4];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLdouble wx, wy, wz;
    if (!gluProject(x, y, z, identity, projection, viewport, &wx, &wy, &wz) || wx < 0 || wy < 0 ||
        wx >= pixels.width || wy >= pixels.height)
        return nullptr;
    return pixels.At((int)wx, pixels.height - 1 - (int)wy);
}

// The resting fan, opaque, straight on, as the fan tests below draw it.
glcontext::Pixels DrawRestingFan()
{
    gBinPos = Vector3{-7, -28, -120};
    gBinAngle = 0;
    gBinLifeLeft = 2.5f;  // opaque
    for (int i = 0; i < 6; i++)
        gBoxAngles[i] = 180 - 9 * i;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RenderLogo();
    return glcontext::ReadAll();
}

// Where box i of the fan has its centre, in eye space: the fan pivots 50
// units right of and 10 above the bin, and each box sits 50 units out along
// its spoke.
Vector3 BoxCentre(int i)
{
    const double a = gBoxAngles[i] * M_PI / 180;
    return Vector3{(float)(gBinPos.x + 50 + 50 * cos(a)), (float)(gBinPos.y + 10 + 50 * sin(a)), gBinPos.z};
}

TEST(RenderLogo, BoxesAreColouredInFanOrder)
{
    const int kSize = 240;
    ASSERT_TRUE(OpenLogo(kSize));
    const glcontext::Pixels pixels = DrawRestingFan();
    double redder = 0;  // the red share of the box below
    for (int i = 0; i < 6; i++) {
        const Vector3 centre = BoxCentre(i);
        const uint8_t *p = PixelAt(pixels, centre.x, centre.y, centre.z);
        ASSERT_NE(p, nullptr) << "box " << i << " outside the window";
        const int sum = p[0] + p[1] + p[2];
        ASSERT_GT(sum, 0) << "box " << i << " not drawn at (" << centre.x << "," << centre.y << ")";
        const double red = (double)p[0] / sum;
        EXPECT_GT(red, redder) << "box " << i << " (" << +p[0] << "," << +p[1] << "," << +p[2] << ")";
        redder = red;
        if (i == 0) {
            EXPECT_LE(abs(p[0] - p[2]), 4) << "box 0 is not grey";
        }
        if (i == 5) {
            EXPECT_LT(p[1] * 4, p[0]) << "box 5 is not red";
        }
    }
    FreeLogo();
    glcontext::Close();
}

// The share of its colour that the one light gives a box's front face at its
// corner (meshX, meshY) in the mesh's units (the face lies at z 80 of them),
// as fixed-function lighting works it out: the light model's ambient 0.2 and
// the light's own 0.1, and its diffuse 0.02 times the face's normal dotted
// with the unit vector to the light (200, 1000, 1000 in eye space). The
// normal is the mesh's (0, 0, 1), drawn twenty times longer under the 0.05
// scale, which is not renormalised.
double FrontFaceLight(int box, double meshX, double meshY)
{
    const double a = gBoxAngles[box] * M_PI / 180;
    const double radial = 50 + 0.05 * meshX, tangential = 0.05 * meshY;
    const double x = gBinPos.x + 50 + radial * cos(a) - tangential * sin(a);
    const double y = gBinPos.y + 10 + radial * sin(a) + tangential * cos(a);
    const double z = gBinPos.z + 0.05 * 80;
    const double toLight[3] = {200 - x, 1000 - y, 1000 - z};
    const double length = sqrt(toLight[0] * toLight[0] + toLight[1] * toLight[1] + toLight[2] * toLight[2]);
    return 0.2 + 0.1 + 0.02 * fmax(0, 20 * toLight[2] / length);
}

// Each box's front face shows its colour as the one dim light lights it:
// between the values at the face's corners (150 by 55 mesh units from its
// middle), give or take the rounding to 8 bits.
TEST(RenderLogo, BoxesAreLitByTheOneLight)
{
    // clang-format off
    static const double kBoxColours[6][3] = {
        {0.4, 0.4, 0.4},
        {0.58431, 0.52941, 0.46275},
        {0.77647, 0.47451, 0.21961},
        {0.92549, 0.33333, 0.0},
        {1.0, 0.25098, 0.0},
        {1.0, 0.17647, 0.0},
    };
    // clang-format on
    const int kSize = 240;
    ASSERT_TRUE(OpenLogo(kSize));
    const glcontext::Pixels pixels = DrawRestingFan();
    for (int i = 0; i < 6; i++) {
        const Vector3 centre = BoxCentre(i);
        const uint8_t *p = PixelAt(pixels, centre.x, centre.y, centre.z);
        ASSERT_NE(p, nullptr) << "box " << i << " outside the window";
        double low = HUGE_VAL, high = 0;
        for (double meshX : {-150, 150})
            for (double meshY : {-55, 55}) {
                low = fmin(low, FrontFaceLight(i, meshX, meshY));
                high = fmax(high, FrontFaceLight(i, meshX, meshY));
            }
        for (int c = 0; c < 3; c++) {
            const double colour = kBoxColours[i][c];
            EXPECT_GE(p[c], 255 * fmin(1, colour * low) - 2) << "box " << i << " channel " << c;
            EXPECT_LE(p[c], 255 * fmin(1, colour * high) + 2) << "box " << i << " channel " << c;
        }
    }
    FreeLogo();
    glcontext::Close();
}

// A placement of the logo for the depth test below.
struct DepthCase {
    const char *name;
    float x, y, z, angle;  // gBinPos and gBinAngle
    float swing;           // box 0's angle; each next box 9 degrees less
    bool drawn;            // some of the logo is in the window
};

void PrintTo(const DepthCase &c, std::ostream *os)
{
    *os << c.name;
}

// In a 320 x 240 window: at a distance of 300 the window shows about 166
// units either side and 124 up and down; the fan at rest stands about 70
// units above the bin. Turned by -90 degrees, a box swung 10 degrees points
// at the camera, and at that distance it is cut by the near plane: the cut
// face lies far outside the rectangle of its corners in front of the plane.
// clang-format off
const DepthCase kDepthCases[] = {
    {"Centre",                   -40,   -30,   -300,   0, 180, true},
    {"AcrossTheLeftEdge",       -170,   -20,   -300,  20, 180, true},
    {"AcrossTheRightEdge",       160,   -20,   -300, -20, 180, true},
    {"AcrossTheTopEdge",         -40,   100,   -300,  30, 180, true},
    {"AcrossTheBottomEdge",      -40,  -150,   -300, -30, 180, true},
    {"AcrossTheTopLeftCorner",  -140,    70,   -250,  45, 150, true},
    {"FarAway",                  -20,   -10,   -600, -45, 180, true},
    {"Close",                    -30,   -15,    -80,  10, 180, true},
    {"BoxesSwingingInDepth",     -40,   -30,   -200,  75, 130, true},
    {"BoxesOverlappingEdgeOn",   -10,   -30,   -150,  90, 180, true},
    {"ReachingBehindTheCamera",  -20,   -20,    -60, -80,  40, true},
    {"CutByTheNearPlane",         -6, -18.7, -101.7, -90,  10, true},
    {"OutOfSight",              2000,     0,   -300,   0, 180, false},
};
// clang-format on

class LogoDepth : public testing::TestWithParam<DepthCase> {
protected:
    static constexpr int kWidth = 320, kHeight = 240;

    void SetUp() override
    {
        ASSERT_TRUE(glcontext::Open(kWidth, kHeight));
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        ASSERT_EQ(chdir(harness::DataDir().c_str()), 0);
        const int loaded = LoadLogo();
        ASSERT_EQ(chdir(cwd), 0);
        ASSERT_EQ(loaded, 0);
        gWindowWidth = kWidth;
        gWindowHeight = kHeight;
    }
    void TearDown() override
    {
        FreeLogo();
        glcontext::Close();
    }

    // The logo drawn over a black colour buffer and a depth buffer holding
    // leftDepth everywhere; 1 is the full clear the frame once began with.
    glcontext::Pixels Render(double leftDepth)
    {
        SetFixedGLState();
        glClearDepth(leftDepth);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearDepth(1);
        SetRenderMode3D();
        glBindTexture(GL_TEXTURE_2D, 0);
        RenderLogo();
        return glcontext::ReadAll();
    }
};

// Depth 0 left outside the logo's own depth clear hides every fragment the
// clear missed. The logo is opaque: where parts overlap, the depth test alone
// decides which shows.
TEST_P(LogoDepth, IsThePictureOfAFullClear)
{
    const DepthCase &c = GetParam();
    gBinPos = Vector3{c.x, c.y, c.z};
    gBinAngle = c.angle;
    gBinLifeLeft = 2.5f;
    for (int i = 0; i < 6; i++)
        gBoxAngles[i] = c.swing - 9 * i;
    const glcontext::Pixels expected = Render(1);
    const glcontext::Pixels actual = Render(0);

    harness::Image shot(kWidth, kHeight), want(kWidth, kHeight);
    shot.rgb = actual.rgb;
    want.rgb = expected.rgb;
    EXPECT_EQ(c.drawn, harness::Drawn(want)) << harness::SaveForInspection(want, "expected");
    const std::string mismatch = harness::CompareImages(shot, want, 0);
    EXPECT_EQ("", mismatch) << harness::SaveForInspection(shot, "actual") << " "
                            << harness::SaveForInspection(want, "expected");
}

INSTANTIATE_TEST_SUITE_P(Placements, LogoDepth, testing::ValuesIn(kDepthCases),
                         [](const testing::TestParamInfo<DepthCase> &info) { return info.param.name; });

// The pixel at the centre of box 0, drawn alone at angle with the logo
// standing at a place where the box shows, in an appearance lifeLeft
// seconds from its end, on a cleared screen.
std::vector<uint8_t> BoxZeroPixel(float angle, float lifeLeft)
{
    gBinPos = Vector3{-60, -20, -200};
    gBinAngle = 0;
    gBinLifeLeft = lifeLeft;
    gBoxAngles[0] = angle;
    for (int i = 1; i < 6; i++)
        gBoxAngles[i] = -1;  // not drawn
    glLoadIdentity();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RenderLogo();
    const glcontext::Pixels pixels = glcontext::ReadAll();
    const Vector3 centre = BoxCentre(0);
    const uint8_t *p = PixelAt(pixels, centre.x, centre.y, centre.z);
    if (!p)
        return {0, 0, 0};
    return {p[0], p[1], p[2]};
}

// Over its first 9 degrees a box fades in, below the appearance's own
// alpha: at a third of the way it is drawn as it is when the whole logo
// stands a third of the way through its fade-in.
TEST(RenderLogo, ABoxFadesInOverItsFirstNineDegrees)
{
    const int kSize = 240;
    ASSERT_TRUE(OpenLogo(kSize));
    for (float angle : {1.5f, 3.0f, 6.0f}) {
        SCOPED_TRACE(testing::Message() << "at " << angle << " degrees");
        const float share = angle / 9;
        const std::vector<uint8_t> box = BoxZeroPixel(angle, 2.5f);         // the logo opaque
        const std::vector<uint8_t> faded = BoxZeroPixel(angle, 5 - share);  // the logo at share
        EXPECT_GT(faded[0] + faded[1] + faded[2], 0) << "box 0 not drawn";
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(box[c], faded[c], 2) << "channel " << c;
    }
    FreeLogo();
    glcontext::Close();
}

}  // namespace
