// gen_julia: renders the background picture, a grey Julia set with bright
// filaments on a near-black ground, into a 1024x1024 8-bit RGB PNG.
//
// Usage: gen_julia OUTPUT.png
//
// The output is the same bytes on every run: the arithmetic is fixed and the
// PNG carries no time stamp or other varying chunk.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "png_writer.h"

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

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_julia OUTPUT.png\n");
        return 1;
    }
    std::vector<uint8_t> rgb((size_t)kImageSize * kImageSize * 3);
    RenderJulia(rgb.data());
    PNGExtras extras;
    extras.compressionLevel = 9;
    std::string error;
    if (!PNGWriteFile(argv[1], kImageSize, kImageSize, 8, PNG_COLOR_TYPE_RGB, rgb, extras, &error)) {
        fprintf(stderr, "gen_julia: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
