// gen_julia: renders the background picture, a grey Julia set with bright
// filaments on a near-black ground, into a 1024x1024 8-bit RGB PNG.
//
// Usage: gen_julia OUTPUT.png
//
// The output is the same bytes on every run: the arithmetic is fixed and the
// PNG carries no time stamp or other varying chunk.
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const int kImageSize = 1024;
static const int kSamplesPerAxis = 3;  // 3x3 supersampling per pixel
static const int kMaxIterations = 400;
static const double kEscapeRadius = 64.0;  // large, so the smooth count is smooth
static const double kCRe = -0.8;           // c = -0.8 + 0.156i: dense dendrites
static const double kCIm = 0.156;
// Half the side of the square of the complex plane shown. The background is
// turned about its centre and only its inscribed circle is ever on screen,
// so the set is framed to reach right across that circle.
static const double kViewHalfSize = 1.25;
// How the smooth iteration count becomes brightness: the fraction of the
// logarithmic range below kGlowFloor is black, and the rest is raised to
// kGlowGamma so that only the filaments come out bright.
static const double kGlowFloor = 0.36;
static const double kGlowGamma = 1.6;

// Brightness in [0, 1] of the point (re, im): 1 on the set itself, falling
// off with the smooth (continuous) escape count outside it.
static double SampleBrightness(double re, double im)
{
    const double escape2 = kEscapeRadius * kEscapeRadius;
    double zr = re, zi = im;
    int n = 0;
    for (; n < kMaxIterations; ++n) {
        double zr2 = zr * zr, zi2 = zi * zi;
        if (zr2 + zi2 > escape2)
            break;
        zi = 2.0 * zr * zi + kCIm;
        zr = zr2 - zi2 + kCRe;
    }
    if (n == kMaxIterations)
        return 1.0;
    double logModulus = 0.5 * std::log(zr * zr + zi * zi);
    double smooth = n + 1.0 - std::log2(logModulus / std::log(2.0));
    if (smooth < 1.0)
        smooth = 1.0;
    double t = std::log(smooth) / std::log(double(kMaxIterations));
    t = (t - kGlowFloor) / (1.0 - kGlowFloor);
    if (t <= 0.0)
        return 0.0;
    return std::pow(t < 1.0 ? t : 1.0, kGlowGamma);
}

// Grey level of pixel (x, y), row 0 at the top: the mean brightness of a
// regular grid of samples inside the pixel, as a byte.
static unsigned char PixelGrey(int x, int y)
{
    const double pixel = 2.0 * kViewHalfSize / kImageSize;
    double sum = 0.0;
    for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
        for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
            double fx = x + (sx + 0.5) / kSamplesPerAxis;
            double fy = y + (sy + 0.5) / kSamplesPerAxis;
            sum += SampleBrightness(-kViewHalfSize + fx * pixel, kViewHalfSize - fy * pixel);
        }
    }
    double mean = sum / (kSamplesPerAxis * kSamplesPerAxis);
    return (unsigned char)std::lround(mean * 255.0);
}

// Fills rgb (kImageSize^2 * 3 bytes, rows from the top) with the picture.
// A Julia set is symmetric under z -> -z, and so is the sample grid, so the
// lower half is the upper half turned through 180 degrees.
static void RenderJulia(unsigned char *rgb)
{
    for (int y = 0; y < kImageSize / 2; ++y) {
        for (int x = 0; x < kImageSize; ++x) {
            unsigned char grey = PixelGrey(x, y);
            size_t top = ((size_t)y * kImageSize + x) * 3;
            size_t bottom = ((size_t)(kImageSize - 1 - y) * kImageSize + (kImageSize - 1 - x)) * 3;
            memset(rgb + top, grey, 3);
            memset(rgb + bottom, grey, 3);
        }
    }
}

// libpng error callback: report on one line, then return to WritePng's
// jump point.
static void PngError(png_structp png, png_const_charp message)
{
    fprintf(stderr, "WritePng: %s: %s\n", (const char *)png_get_error_ptr(png), message);
    png_longjmp(png, 1);
}

// Encodes rgb into the open file with fixed settings. Returns 0 on success,
// -1 after reporting a failure. Holds no objects with destructors, as a
// libpng error leaves it by longjmp.
static int WritePngStream(FILE *file, const char *path, const unsigned char *rgb)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, (png_voidp)path, PngError, nullptr);
    if (!png) {
        fprintf(stderr, "WritePng: %s: png_create_write_struct failed\n", path);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        fprintf(stderr, "WritePng: %s: png_create_info_struct failed\n", path);
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kImageSize, kImageSize, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < kImageSize; ++y)
        png_write_row(png, rgb + (size_t)y * kImageSize * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

// Writes rgb to path as a PNG. Returns 0 on success, -1 after reporting a
// failure; a failed write leaves no file behind.
static int WritePng(const char *path, const unsigned char *rgb)
{
    FILE *file = fopen(path, "wb");
    if (!file) {
        fprintf(stderr, "WritePng: %s: %s\n", path, strerror(errno));
        return -1;
    }
    int result = WritePngStream(file, path, rgb);
    if (fclose(file) != 0 && result == 0) {
        fprintf(stderr, "WritePng: %s: %s\n", path, strerror(errno));
        result = -1;
    }
    if (result != 0)
        remove(path);
    return result;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_julia OUTPUT.png\n");
        return 1;
    }
    std::vector<unsigned char> rgb((size_t)kImageSize * kImageSize * 3);
    RenderJulia(rgb.data());
    return WritePng(argv[1], rgb.data()) == 0 ? 0 : 1;
}
