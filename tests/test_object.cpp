// Loading meshes from OBJ text, and drawing them directly and through their
// display lists.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "glcontext.h"
#include "harness.h"
#include "main.h"
#include "object.h"

// Element comparison and printing for the expectations below.
static bool operator==(const Vector3 &a, const Vector3 &b)
{
    // The floats are compared exactly, with no tolerance, because the coordinates in the load
    // table are values that a float holds exactly, such as 1.5 or 4.75. Infinities compare equal
    // to themselves, but NaN does not, so a NaN coordinate can't be checked this way.
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
// The operators stand in the global namespace, beside the types they serve. The templates of
// std::vector and googletest look them up through the argument's own namespace, and wouldn't find
// them in the unnamed one below.
static bool operator==(const Face &a, const Face &b)
{
    return a.v0 == b.v0 && a.v1 == b.v1 && a.v2 == b.v2 && a.n0 == b.n0 && a.n1 == b.n1 && a.n2 == b.n2;
}
static std::ostream &operator<<(std::ostream &out, const Vector3 &v)
{
    return out << '(' << v.x << ' ' << v.y << ' ' << v.z << ')';
}
static std::ostream &operator<<(std::ostream &out, const Face &f)
{
    return out << "v " << f.v0 << ',' << f.v1 << ',' << f.v2 << " n " << f.n0 << ',' << f.n1 << ',' << f.n2;
}

namespace {

// T is named by the caller and Array is deduced, so one helper serves all three arrays, given a
// pointer a and a count len. The copy lets EXPECT_EQ compare whole arrays and print their
// elements. An empty array, a null pointer with len 0, gives an empty vector.
template <typename T, typename Array> std::vector<T> Contents(const Array &array)
{
    return std::vector<T>(array.a, array.a + array.len);
}

// An object full of garbage: the loader must empty it before anything else.
Object GarbageObject()
{
    Object obj;
    // No byte is left zero, so pointers start non-null and counts and the display list start
    // non-zero. The later checks for null and 0 can then pass only if ObjectLoad wrote those
    // fields itself. Such an object must go through ObjectLoad before ObjectFree sees it.
    memset(&obj, 0xA5, sizeof obj);
    return obj;
}

// Ends in a newline, so a case can append its own f or v lines directly. Three vertices and three
// normals make index 3 the last valid one and 4 the first one past the end.
const std::string kTriangleData = "v 1.5 -2 0.25\n"
                                  "v 3 4.75 -6\n"
                                  "v -0.5 0 100\n"
                                  "vn 0 0 1\n"
                                  "vn 0 1 0\n"
                                  "vn 1 0 0\n";
const std::vector<Vector3> kTriangleVerts = {{1.5f, -2, 0.25f}, {3, 4.75f, -6}, {-0.5f, 0, 100}};
const std::vector<Vector3> kTriangleNormals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
// What "f 1/1/1 2/2/2 3/3/3" must become: file indices count from 1 and stored ones from 0, and
// the middle number, the texture coordinate, is not kept.
const Face kFace012 = {0, 1, 2, 0, 1, 2};

std::string Crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// One row of the load table: the whole text of a file, the value ObjectLoad must return, and the
// arrays it must leave behind.
struct LoadCase {
    const char *name;
    std::string text;
    int result;
    // Also false for the NaN case, which loads with 0 but whose coordinates would not compare
    // equal even to themselves.
    bool checkContents;  // for failures: only what the test says is kept
    std::vector<Vector3> verts;
    std::vector<Vector3> normals;
    std::vector<Face> faces;
};

// These strings are built at run time in order of definition, so they must stay below
// kTriangleData and above kLoadCases, which copies them.
const std::string kTriangle = kTriangleData + "f 1/1/1 2/2/2 3/3/3\n";
// Put in front of a keyword to make one token longer than 32 characters. A reader that cut tokens
// there would take the "v 7 8" after it for a new statement with a number missing and fail, while
// the case expects 0.
const std::string k32 = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters

// clang-format off
const LoadCase kLoadCases[] = {
    {"empty file", "", 0, true, {}, {}, {}},
    {"one triangle", kTriangle, 0, true, kTriangleVerts, kTriangleNormals, {kFace012}},
    {"corners pair positions with normals", kTriangleData + "f 3/7/1 1/8/2 2/9/3\nf 1/1/3 2/1/2 3/1/1\n", 0,
     true, kTriangleVerts, kTriangleNormals, {{2, 0, 1, 0, 1, 2}, {0, 1, 2, 2, 1, 0}}},
    {"four corners keep the first triangle",
     kTriangleData + "v 9 9 9\nvn 0 0 -1\nf 1/1/1 2/2/2 3/3/3 4/4/4\n", 0, true,
     {kTriangleVerts[0], kTriangleVerts[1], kTriangleVerts[2], {9, 9, 9}},
     {kTriangleNormals[0], kTriangleNormals[1], kTriangleNormals[2], {0, 0, -1}}, {kFace012}},
    {"other statements are skipped",
     "# a comment: f 1//1 2//2 3//3\n#v 1 2\nvt 0.5 0.5\nvt 1\ng logo\nusemtl steel\n" "s off\no bin\nmtllib x.mtl\n" + kTriangle + "vp 1 2 3\n",
     0, true, kTriangleVerts, kTriangleNormals, {kFace012}},
    {"CRLF line ends", Crlf("# made on Windows\n" + kTriangle + "vt 0 0\n"), 0, true, kTriangleVerts, kTriangleNormals, {kFace012}},
    {"space after a slash", kTriangleData + "f 1/ 1/ 1 2/ 2/ 2 3/ 3/ 3\n", 0, true, kTriangleVerts, kTriangleNormals, {kFace012}},
    {"numbers may continue on the next line", "v 1\n2\n3\nvn 4 5\n6\nf 1/1/1 1/1/1\n1/1/1\n", 0, true,
     {{1, 2, 3}}, {{4, 5, 6}}, {{0, 0, 0, 0, 0, 0}}},
    {"faces before their vertices", "f 1/1/1 2/2/2 3/3/3\n" + kTriangleData, 0, true, kTriangleVerts, kTriangleNormals, {kFace012}},
    {"upper-case keywords are other statements",
     kTriangleData + "V 7 7 7\nVN 1 1 1\nF 1//1 2//2 3//3\nF 9/9/9 9/9/9 9/9/9\n" "f 1/1/1 2/2/2 3/3/3\n", 0,
     true, kTriangleVerts, kTriangleNormals, {kFace012}},
    {"a long token starting with f is no keyword",
     "f234567890123456789012345678901234567890 1//1 2//2 3//3\n" + kTriangle, 0, true, kTriangleVerts,
     kTriangleNormals, {kFace012}},
    {"a very long token", std::string(300, 'f') + " 1//1 2//2 3//3\n" + kTriangle, 0, true, kTriangleVerts, kTriangleNormals, {kFace012}},
    {"the tail of a long token and its line are skipped",
     k32 + "v 7 8\n" + k32 + "f 1//1 2//2 3//3\n" + k32 + "vn 1\n" + kTriangle, 0, true, kTriangleVerts,
     kTriangleNormals, {kFace012}},
    {"no texture-coordinate index", kTriangleData + "f 1//1 2//2 3//3\n", -1, false, {}, {}, {}},
    {"no normal index", kTriangleData + "f 1/1 2/2 3/3\n", -1, false, {}, {}, {}},
    {"bare position indices", kTriangleData + "f 1 2 3\n", -1, false, {}, {}, {}},
    {"space before a slash", kTriangleData + "f 1 /1/1 2 /2/2 3 /3/3\n", -1, false, {}, {}, {}},
    {"face with two corners", kTriangleData + "f 1/1/1 2/2/2\n", -1, false, {}, {}, {}},
    {"face with words", kTriangleData + "f a/b/c d/e/f g/h/i\n", -1, false, {}, {}, {}},
    {"vertex with two numbers keeps what came before", "v 1 2 3\nv 4 5\n", -1, true, {{1, 2, 3}}, {}, {}},
    {"vertex with a word", kTriangleData + "v 1 two 3\n", -1, false, {}, {}, {}},
    {"normal with two numbers", kTriangleData + "vn 0 1\n", -1, false, {}, {}, {}},
    {"position index 0", kTriangleData + "f 0/1/1 2/2/2 3/3/3\n", -1, false, {}, {}, {}},
    {"negative position index", kTriangleData + "f 1/1/1 -1/2/2 3/3/3\n", -1, false, {}, {}, {}},
    {"position past the end", kTriangleData + "f 1/1/1 2/2/2 4/3/3\n", -1, false, {}, {}, {}},
    {"normal index 0", kTriangleData + "f 1/1/1 2/2/0 3/3/3\n", -1, false, {}, {}, {}},
    {"negative normal index", kTriangleData + "f 1/1/-2 2/2/2 3/3/3\n", -1, false, {}, {}, {}},
    {"normal past the end", kTriangleData + "f 1/1/1 2/2/2 3/3/4\n", -1, false, {}, {}, {}},
    {"indices into an empty file", "f 1/1/1 1/1/1 1/1/1\n", -1, false, {}, {}, {}},
    // Numbers are range-checked, never wrapped: 4294967297 would be 1 in 32 bits.
    {"index 1", kTriangleData + "f 1/1/1 1/1/1 1/1/1\n", 0, true, kTriangleVerts, kTriangleNormals, {{0, 0, 0, 0, 0, 0}}},
    {"indices with a sign and leading zeros", kTriangleData + "f +1/1/01 0002/2/+2 3/3/003\n", 0, true, kTriangleVerts, kTriangleNormals, {kFace012}},
    {"texture-coordinate index of any size is dropped",
     kTriangleData + "f 1/4294967297/1 2/-99999999999999999999/2 3/0/3\n", 0, true, kTriangleVerts,
     kTriangleNormals, {kFace012}},
    {"position index INT_MAX is past the end", kTriangleData + "f 1/1/1 2/2/2 2147483647/3/3\n", -1, false, {}, {}, {}},
    {"normal index INT_MAX is past the end", kTriangleData + "f 1/1/2147483647 2/2/2 3/3/3\n", -1, false, {}, {}, {}},
    {"position index 2147483648", kTriangleData + "f 1/1/1 2147483648/2/2 3/3/3\n", -1, false, {}, {}, {}},
    {"position index 4294967297", kTriangleData + "f 4294967297/1/1 2/2/2 3/3/3\n", -1, false, {}, {}, {}},
    {"normal index 2147483648", kTriangleData + "f 1/1/1 2/2/2 3/3/2147483648\n", -1, false, {}, {}, {}},
    {"normal index 4294967297", kTriangleData + "f 1/1/4294967297 2/2/2 3/3/3\n", -1, false, {}, {}, {}},
    {"index beyond 64 bits", kTriangleData + "f 1/1/1 2/2/2 3/3/99999999999999999999999\n", -1, false, {}, {}, {}},
    {"position index -4294967295", kTriangleData + "f -4294967295/1/1 2/2/2 3/3/3\n", -1, false, {}, {}, {}},
    {"infinite and out-of-range coordinates", "v inf -INFINITY 1e999\nvn 0x1p3 -1e999 1e-999\n", 0, true,
     {{INFINITY, -INFINITY, INFINITY}}, {{8, -INFINITY, 0}}, {}},
    {"NaN coordinates", "v NaN 0 nan\n", 0, false, {}, {}, {}},
};
// clang-format on

TEST(ObjectLoad, ReadsTheObjSubset)
{
    harness::TempDir dir;
    // Numbers the files, so that each case loads a path of its own: mesh0.obj, mesh1.obj and so
    // on.
    int n = 0;
    for (const LoadCase &c : kLoadCases) {
        // All the cases run inside one test, so this adds the case's name to a failure message
        // that would otherwise show only the line.
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("mesh" + std::to_string(n++) + ".obj");
        // A failed write ends the whole test, while the EXPECTs below let the remaining cases run.
        ASSERT_TRUE(harness::WriteFile(path, c.text));
        Object obj = GarbageObject();
        // Faces may come before their vertices, so an index can be judged only against the counts
        // at the end of the file: with three vertices, position 4 gives -1 even though the line
        // itself is well formed.
        EXPECT_EQ(ObjectLoad(&obj, path.c_str()), c.result);
        // Checked after failed loads too: loading compiles no list, and a number left from the
        // garbage would pass for a real one.
        EXPECT_EQ(obj.displayList, 0u);
        if (c.checkContents) {
            EXPECT_EQ(Contents<Vector3>(obj.verts), c.verts);
            EXPECT_EQ(Contents<Vector3>(obj.normals), c.normals);
            // For "f 3/7/1 1/8/2 2/9/3" the expected face is v 2,0,1 n 0,1,2: positions and
            // normals are lowered by one separately, and 7, 8 and 9 are dropped although there are
            // no texture coordinates.
            EXPECT_EQ(Contents<Face>(obj.faces), c.faces);
        }
        // Needed after a failure as well, since a failed load may keep what it read: "v 1 2 3"
        // followed by "v 4 5" returns -1 with one vertex still in the array.
        ObjectFree(&obj);
    }
}

// Loading path fails with -1, prints nothing and leaves the object empty.
void ExpectSilentFailure(const std::string &path)
{
    Object obj = GarbageObject();
    // Both captures start before the load and end before the first EXPECT. Otherwise googletest's
    // own failure messages would land in the captured text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = ObjectLoad(&obj, path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // Each array is tested through a different field, the pointer, the length and the capacity.
    // All three were non-zero garbage before the call.
    EXPECT_EQ(obj.verts.a, nullptr);
    EXPECT_EQ(obj.normals.len, 0u);
    EXPECT_EQ(obj.faces.cap, 0u);
    EXPECT_EQ(obj.displayList, 0u);
    ObjectFree(&obj);
}

TEST(ObjectLoad, MissingFileFailsSilentlyWithAnEmptyObject)
{
    harness::TempDir dir;
    // The directory is new and nothing has been written to it, so the name can't exist.
    ExpectSilentFailure(dir.File("vylogobin.obj"));
}

// A directory opens like a file, but reading it fails: that is no empty mesh.
TEST(ObjectLoad, UnreadableFileFailsSilentlyWithAnEmptyObject)
{
    harness::TempDir dir;
    ExpectSilentFailure(dir.path);
}

TEST(ObjectFree, IsHarmlessOnEmptyAndFreedObjects)
{
    // An object of zero bytes counts as a valid empty one, so it may be freed without having been
    // loaded.
    Object zeroed;
    memset(&zeroed, 0, sizeof zeroed);
    ObjectFree(&zeroed);
    ObjectFree(&zeroed);

    harness::TempDir dir;
    const std::string path = dir.File("mesh.obj");
    ASSERT_TRUE(harness::WriteFile(path, kTriangle));
    Object obj = GarbageObject();
    ASSERT_EQ(ObjectLoad(&obj, path.c_str()), 0);
    // The second round frees an object that is already freed. This works only if the first round
    // cleared the pointers, as one left behind would be freed twice.
    for (int round = 0; round < 2; round++) {
        ObjectFree(&obj);
        EXPECT_EQ(obj.verts.a, nullptr);
        EXPECT_EQ(obj.verts.len, 0u);
        EXPECT_EQ(obj.normals.a, nullptr);
        EXPECT_EQ(obj.faces.a, nullptr);
        EXPECT_EQ(obj.faces.len, 0u);
        EXPECT_EQ(obj.displayList, 0u);
    }
}

// Two lit triangles with a different normal at each corner: the left one runs
// counter-clockwise and faces the camera, the right one is clockwise and is
// culled.
const char kLitMesh[] = "v -1.8 -1.5 -5\nv -0.2 -1.5 -5\nv -1.0 1.5 -5\n"
                        "v 0.2 -1.5 -5\nv 1.0 1.5 -5\nv 1.8 -1.5 -5\n"
                        "vn 0 0 40\nvn 30 0 20\nvn -10 30 10\n"
                        "f 1/1/1 2/1/2 3/1/3\n"
                        "f 4/1/1 5/1/2 6/1/3\n";
// The vertices of kLitMesh in the order its faces use them, so the two must be changed together.
// The cross product of the first two edges is 1.6 * 3 = 4.8 for the left triangle,
// counter-clockwise, and -4.8 for the right one, clockwise.
const float kLitVerts[6][3] = {{-1.8f, -1.5f, -5}, {-0.2f, -1.5f, -5}, {-1.0f, 1.5f, -5},
                               {0.2f, -1.5f, -5},  {1.0f, 1.5f, -5},   {1.8f, -1.5f, -5}};
// Both triangles share these three. None has unit length (the first is 40 long), and the reference
// hands them to OpenGL as they are written, leaving any scaling to the GL state.
const float kLitNormals[3][3] = {{0, 0, 40}, {30, 0, 20}, {-10, 30, 10}};

// Gives each test a fresh OpenGL context in the program's 3D state. The tests draw a mesh in
// several ways under the same conditions and compare the pictures pixel by pixel with one drawn by
// hand.
class ObjectDrawing : public testing::Test {
protected:
    // The view is centred, so column 100 is where x = 0 falls: the left triangle, with x up to
    // -0.2, stays in columns 0 to 99 and the right one, from 0.2 on, in the other half.
    static const int kSize = 200;

    void SetUp() override
    {
        // If this fails, googletest skips the test body but still calls TearDown.
        ASSERT_TRUE(glcontext::Open(kSize, kSize));
        // The program's own state, in its 3D mode: perspective, depth test,
        // light 0 with colour material.
        gWindowWidth = kSize;
        gWindowHeight = kSize;
        SetFixedGLState();
        SetRenderMode3D();
        // Texture 0 has no image in a new context, and OpenGL treats an incomplete texture as
        // texturing switched off. The mesh thus shows its lit colour alone.
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void TearDown() override
    {
        glcontext::Close();
    }

    // The drawing function is a parameter, so the reference, ObjectRender and even
    // ObjectMakeDisplayList run from the same cleared buffers and the same colour.
    static glcontext::Pixels Draw(void (*draw)(Object *), Object *obj)
    {
        // Depth must go too: values left by an earlier draw of the same triangles could make the
        // depth test reject the new ones.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColor4f(0.9f, 0.6f, 0.3f, 1);
        draw(obj);
        return glcontext::ReadAll();
    }

    // The mesh drawn by hand, corner by corner.
    static void DrawReference(Object *)
    {
        glBegin(GL_TRIANGLES);
        for (int i = 0; i < 6; i++) {
            // glVertex takes the normal current at that moment, so the normal has to come first.
            // At i = 3, the first corner of the second face, i % 3 is 0, matching "4/1/1".
            glNormal3fv(kLitNormals[i % 3]);
            glVertex3fv(kLitVerts[i]);
        }
        glEnd();
    }

    // Looks at columns x0 up to but not including x1 over the full height, and stops at the first
    // channel that isn't zero.
    static bool IsBlack(const glcontext::Pixels &p, int x0, int x1)
    {
        for (int y = 0; y < p.height; y++)
            for (int x = x0; x < x1; x++)
                for (int k = 0; k < 3; k++)
                    if (p.At(x, y)[k])
                        return false;
        return true;
    }

    static size_t DistinctColours(const glcontext::Pixels &p)
    {
        std::vector<uint32_t> colours;
        // Packs each pixel into one number to sort by: red 10, green 20, blue 30 becomes 0x0A141E.
        for (size_t i = 0; i < p.rgb.size(); i += 3)
            colours.push_back(p.rgb[i] << 16 | p.rgb[i + 1] << 8 | p.rgb[i + 2]);
        // std::unique drops only neighbouring repeats, so equal colours must be brought together
        // first.
        std::sort(colours.begin(), colours.end());
        return std::unique(colours.begin(), colours.end()) - colours.begin();
    }

    // Loads the lit mesh, written into dir, into obj.
    static ::testing::AssertionResult LoadLitMesh(const harness::TempDir &dir, Object *obj)
    {
        const std::string path = dir.File("lit.obj");
        if (!harness::WriteFile(path, kLitMesh))
            return ::testing::AssertionFailure() << "cannot write " << path;
        if (ObjectLoad(obj, path.c_str()) != 0)
            return ::testing::AssertionFailure() << "ObjectLoad failed on " << path;
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ObjectDrawing, DisplayListDrawsWhatTheDirectDrawDraws)
{
    harness::TempDir dir;
    Object obj;
    ASSERT_TRUE(LoadLitMesh(dir, &obj));

    // The reference is checked before anything is compared with it, because two pictures that were
    // both black would also be equal. A triangle in one flat colour on black would count only 2
    // colours, far below the 20 asked for.
    const glcontext::Pixels reference = Draw(DrawReference, &obj);
    ASSERT_FALSE(IsBlack(reference, 0, kSize / 2)) << "the facing triangle is not drawn";
    ASSERT_TRUE(IsBlack(reference, kSize / 2, kSize)) << "the clockwise triangle is not culled";
    ASSERT_GT(DistinctColours(reference), 20u) << "the corners are not lit differently";

    const glcontext::Pixels direct = Draw(ObjectRender, &obj);
    EXPECT_TRUE(direct.rgb == reference.rgb) << "direct draw differs from the mesh drawn by hand";

    // Compiling records without drawing.
    const glcontext::Pixels compiling = Draw(ObjectMakeDisplayList, &obj);
    EXPECT_TRUE(IsBlack(compiling, 0, kSize)) << "compiling the list drew the mesh";
    // Kept in a local because ObjectFree resets the field, and the number is needed afterwards to
    // ask OpenGL whether the list is really gone.
    const unsigned int list = obj.displayList;
    ASSERT_NE(list, 0u);
    EXPECT_TRUE(glIsList(list));
    ObjectMakeDisplayList(&obj);
    EXPECT_EQ(obj.displayList, list) << "a second list was compiled";

    // Once compiled, drawing calls the list and no longer reads the arrays.
    for (size_t i = 0; i < obj.verts.len; i++)
        obj.verts.a[i] = Vector3{0, 0, 0};
    // With all corners moved to one point, a draw that still read the arrays would leave the
    // picture empty. Only a replay of the list can match the reference.
    const glcontext::Pixels listed = Draw(ObjectRender, &obj);
    EXPECT_TRUE(listed.rgb == reference.rgb) << "the display list draws something else";

    // Lists belong to the OpenGL context, so the object has to be freed while the fixture still
    // holds it open.
    ObjectFree(&obj);
    EXPECT_EQ(obj.displayList, 0u);
    EXPECT_FALSE(glIsList(list));
    ObjectFree(&obj);
    // OpenGL keeps an error until it is asked for, so one query at the end covers the calls made
    // before it.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A new surface brings a new OpenGL context: the list goes, the mesh stays,
// drawn directly meanwhile and then compiled again.
TEST_F(ObjectDrawing, ListFreedAndCompiledAgainDrawsTheSameMesh)
{
    harness::TempDir dir;
    Object obj;
    ASSERT_TRUE(LoadLitMesh(dir, &obj));
    const glcontext::Pixels reference = Draw(DrawReference, &obj);
    ObjectMakeDisplayList(&obj);
    const unsigned int list = obj.displayList;
    ASSERT_NE(list, 0u);

    ObjectFreeDisplayList(&obj);
    EXPECT_EQ(obj.displayList, 0u);
    EXPECT_FALSE(glIsList(list));
    // With the list gone, the picture can come only from the arrays, so freeing the list must
    // leave vertices, normals and faces alone.
    EXPECT_TRUE(Draw(ObjectRender, &obj).rgb == reference.rgb) << "the mesh went with its list";
    ObjectFreeDisplayList(&obj);

    ObjectMakeDisplayList(&obj);
    // Only a non-zero number is required, not a new one, because OpenGL may hand out the freed
    // number again.
    EXPECT_NE(obj.displayList, 0u) << "no list compiled again";
    EXPECT_TRUE(glIsList(obj.displayList));
    EXPECT_TRUE(Draw(ObjectRender, &obj).rgb == reference.rgb)
        << "the list compiled again draws something else";
    ObjectFree(&obj);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ObjectDrawing, EmptyMeshDrawsNothing)
{
    harness::TempDir dir;
    const std::string path = dir.File("empty.obj");
    ASSERT_TRUE(harness::WriteFile(path, ""));
    Object obj;
    ASSERT_EQ(ObjectLoad(&obj, path.c_str()), 0);
    EXPECT_TRUE(IsBlack(Draw(ObjectRender, &obj), 0, kSize));
    // Whether a mesh without faces gets a list is left open: displayList isn't checked, only that
    // drawing stays black and no OpenGL error is raised.
    ObjectMakeDisplayList(&obj);
    EXPECT_TRUE(IsBlack(Draw(ObjectRender, &obj), 0, kSize));
    ObjectFree(&obj);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
