// gen_meshes: writes the two logo meshes, "vylogobin.obj" (an open-topped,
// slightly tapered round bin with walls of some thickness) and
// "vylogobox.obj" (a box), in the OBJ subset the program reads: v, vt, vn
// and triangles written v/t/n.
//
// Usage: gen_meshes OUTDIR
//
// Both meshes are flat shaded: every corner of a triangle carries the
// triangle's unit normal. Triangles wind counter-clockwise seen from outside.
// Numbers are printed with a fixed format and the C locale's full stop, so
// every run writes the same bytes.
//
// Sizes are in mesh units; the program draws both meshes at 1/20 scale. The
// program puts each box's origin 1000 units from a pivot at (1000, 200, 0)
// in the bin's frame, the boxes fanned 9 degrees apart from straight above
// the bin (box 0 at (0, 200, 0)) towards the upper right, each with its local
// x axis along its spoke of the fan.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct Vec3 {
    double x, y, z;
};

struct Vec2 {
    double u, v;
};

// One triangle corner: 1-based indices into the mesh's v, vt and vn lists.
struct Corner {
    int v, t, n;
};

struct Triangle {
    Corner c[3];
};

// Distinct statement lines of one kind, each with its 1-based index.
struct Pool {
    std::vector<std::string> lines;
    std::map<std::string, int> index;
};

struct Mesh {
    Pool v, vt, vn;
    std::vector<Triangle> faces;
};

// A point of a bin's profile: distance from the bin's axis and height.
struct ProfilePoint {
    double r, y;
};

// Bin: revolved from this outline, in order up the outside, over the rim,
// down the inside. The outline starts and ends on the axis, so the bin is a
// closed solid whose wall material lies left of the direction of travel.
static const ProfilePoint kBinProfile[] = {
    {0.0, -250.0},                   // centre of the underside
    {150.0, -250.0},                 // underside rim, chamfered into the wall
    {160.0, -240.0}, {190.0, 75.0},  // the wall widens towards the top
    {202.0, 75.0},                   // underside of the lip
    {202.0, 100.0},                  // lip face
    {196.0, 110.0},                  // rounded off into the rim
    {180.0, 110.0},                  // inner edge of the rim
    {146.0, -232.0},                 // the inside wall down to the floor
    {0.0, -232.0},                   // centre of the floor
};
static const int kBinSegments = 32;

// Box: half extents along local x (radial), y (tangential) and z (depth).
static const Vec3 kBoxHalfSize = {150.0, 55.0, 80.0};

// A box face: its outward axis n and two axes u, v in the face with
// u x v = n, so that -u-v, +u-v, +u+v, -u+v runs counter-clockwise seen
// from outside.
struct BoxFace {
    Vec3 n, u, v;
};

static const BoxFace kBoxFaces[] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   // +x
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  // -x
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},   // +y
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  // -y
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   // +z
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},  // -z
};

static const double kPi = 3.14159265358979323846;

static Vec3 Add(Vec3 a, Vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
static Vec3 Scale(Vec3 a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}

static Vec3 Cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static Vec3 Normalize(Vec3 a)
{
    double length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return Scale(a, 1.0 / length);
}

// x rounded to the printed precision, with negative zero made positive, so
// equal values print alike.
static double Clean(double x)
{
    double r = std::round(x * 1e6) / 1e6;
    return r == 0.0 ? 0.0 : r;
}

// The 1-based index of line in pool, adding it if it is new.
static int PoolAdd(Pool *pool, const std::string &line)
{
    auto found = pool->index.find(line);
    if (found != pool->index.end())
        return found->second;
    pool->lines.push_back(line);
    int index = (int)pool->lines.size();
    pool->index[line] = index;
    return index;
}

static std::string FormatVec3(const char *keyword, Vec3 a)
{
    char line[128];
    snprintf(line, sizeof line, "%s %.6f %.6f %.6f", keyword, Clean(a.x), Clean(a.y), Clean(a.z));
    return line;
}

static std::string FormatVec2(Vec2 a)
{
    char line[96];
    snprintf(line, sizeof line, "vt %.6f %.6f", Clean(a.u), Clean(a.v));
    return line;
}

// The normal of a planar polygon by Newell's method; repeated corners (a
// quad folded into a triangle at an axis) do not disturb it.
static Vec3 PolygonNormal(const Vec3 *p, int count)
{
    Vec3 n = {0, 0, 0};
    for (int i = 0; i < count; ++i)
        n = Add(n, Cross(p[i], p[(i + 1) % count]));
    return Normalize(n);
}

// Adds the planar quad p0..p3 (counter-clockwise seen from the side it faces)
// as two flat-shaded triangles; a triangle whose corners share a position is
// dropped, so a quad with a collapsed edge becomes one triangle.
static void MeshAddQuad(Mesh *mesh, const Vec3 p[4], const Vec2 uv[4])
{
    int n = PoolAdd(&mesh->vn, FormatVec3("vn", PolygonNormal(p, 4)));
    Corner c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = {PoolAdd(&mesh->v, FormatVec3("v", p[i])), PoolAdd(&mesh->vt, FormatVec2(uv[i])), n};
    static const int kSplit[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto &tri : kSplit) {
        Triangle t = {{c[tri[0]], c[tri[1]], c[tri[2]]}};
        if (t.c[0].v != t.c[1].v && t.c[1].v != t.c[2].v && t.c[2].v != t.c[0].v)
            mesh->faces.push_back(t);
    }
}

// The point of profile point q turned by segment k of kBinSegments about the
// y axis. Segment kBinSegments wraps to 0, so the seam closes exactly.
static Vec3 LathePoint(ProfilePoint q, int k)
{
    double angle = 2.0 * kPi * (k % kBinSegments) / kBinSegments;
    return {q.r * std::cos(angle), q.y, q.r * std::sin(angle)};
}

// Revolves the outline profile[0..count) about the y axis. The outline runs
// with the solid on its left (seen with r to the right and y up), which
// makes every band face outwards.
static void MeshAddLathe(Mesh *mesh, const ProfilePoint *profile, int count)
{
    for (int s = 0; s + 1 < count; ++s) {
        for (int k = 0; k < kBinSegments; ++k) {
            Vec3 p[4] = {LathePoint(profile[s], k), LathePoint(profile[s + 1], k),
                         LathePoint(profile[s + 1], k + 1), LathePoint(profile[s], k + 1)};
            double u0 = (double)k / kBinSegments, u1 = (double)(k + 1) / kBinSegments;
            double v0 = (double)s / (count - 1), v1 = (double)(s + 1) / (count - 1);
            Vec2 uv[4] = {{u0, v0}, {u0, v1}, {u1, v1}, {u1, v0}};
            MeshAddQuad(mesh, p, uv);
        }
    }
}

// Adds a cuboid centred on the origin with the given half extents.
static void MeshAddCuboid(Mesh *mesh, Vec3 half)
{
    static const double kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    static const Vec2 kUv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const BoxFace &face : kBoxFaces) {
        Vec3 p[4];
        for (int i = 0; i < 4; ++i) {
            Vec3 offset = Add(face.n, Add(Scale(face.u, kSigns[i][0]), Scale(face.v, kSigns[i][1])));
            p[i] = {offset.x * half.x, offset.y * half.y, offset.z * half.z};
        }
        MeshAddQuad(mesh, p, kUv);
    }
}

static void WritePool(FILE *file, const Pool &pool)
{
    for (const std::string &line : pool.lines)
        fprintf(file, "%s\n", line.c_str());
}

// Writes mesh as OBJ text to dir/name. Returns 0 on success, -1 after
// reporting a failure; a failed write leaves no file behind.
static int MeshWrite(const Mesh &mesh, const char *dir, const char *name, const char *title)
{
    std::string path = std::string(dir) + "/" + name;
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) {
        fprintf(stderr, "MeshWrite: %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    fprintf(file, "# %s: %zu positions, %zu normals, %zu triangles\n", title, mesh.v.lines.size(),
            mesh.vn.lines.size(), mesh.faces.size());
    WritePool(file, mesh.v);
    WritePool(file, mesh.vt);
    WritePool(file, mesh.vn);
    for (const Triangle &t : mesh.faces)
        fprintf(file, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", t.c[0].v, t.c[0].t, t.c[0].n, t.c[1].v, t.c[1].t,
                t.c[1].n, t.c[2].v, t.c[2].t, t.c[2].n);
    bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed) {
        fprintf(stderr, "MeshWrite: %s: %s\n", path.c_str(), strerror(errno ? errno : EIO));
        remove(path.c_str());
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_meshes OUTDIR\n");
        return 1;
    }
    Mesh bin, box;
    MeshAddLathe(&bin, kBinProfile, (int)(sizeof kBinProfile / sizeof kBinProfile[0]));
    MeshAddCuboid(&box, kBoxHalfSize);
    if (MeshWrite(bin, argv[1], "vylogobin.obj", "logo bin") != 0 ||
        MeshWrite(box, argv[1], "vylogobox.obj", "logo box") != 0)
        return 1;
    return 0;
}
