// gen_fuzz_seeds: writes the seed corpora of the fuzz targets.
//   OUTDIR/png: small valid PNG files of every colour type and bit depth, each
//     plain and interlaced, with palettes, transparency, every filter, image
//     data spread over many chunks, and the ancillary chunks a file may carry;
//   OUTDIR/obj: short OBJ files with every statement the mesh reader knows,
//     comments, CRLF line ends and faces of more than three corners.
//
// Usage: gen_fuzz_seeds OUTDIR (OUTDIR/png and OUTDIR/obj must exist)
//
// The same bytes come out on every run.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PNGSeed {
    const char *name;
    int colourType;
    int depth;
    int width, height;
    bool transparency;  // a tRNS chunk
    bool ancillary;     // text, time, gamma, colour and other ancillary chunks
    bool smallChunks;   // image data in chunks of 64 bytes
};

// The valid combinations of colour type and bit depth.
const struct {
    const char *name;
    int colourType;
    int depths[5];
} kLayouts[] = {
    {"grey", PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
    {"rgb", PNG_COLOR_TYPE_RGB, {8, 16}},
    {"palette", PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
    {"greyalpha", PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
    {"rgba", PNG_COLOR_TYPE_RGBA, {8, 16}},
};

int Channels(int colourType)
{
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    return kChannels[colourType];
}

#define CHUNK(name, literal) {name, literal, sizeof(literal) - 1}

// Raw chunks, written as they stand (libpng adds length and CRC).
void WriteAncillary(png_structp png)
{
    static const struct {
        const char *name;
        const char *data;
        size_t size;
    } kChunks[] = {
        CHUNK("tEXt", "Title\0countdown"),
        CHUNK("zTXt", "Comment\0\0x\x9c\xcb\xcf\x07\x00\x01\x4d\x00\xd7"),
        CHUNK("iTXt", "Author\0\0\0en\0Author\0somebody"),
        CHUNK("tIME", "\x07\xea\x0c\x12\x0f\x00\x00"),
        CHUNK("gAMA", "\x00\x00\xb1\x8f"),
        CHUNK("cHRM", "\x00\x00\x7a\x26\x00\x00\x80\x84\x00\x00\xfa\x00\x00\x00\x80\xe8"
                      "\x00\x00\x75\x30\x00\x00\xea\x60\x00\x00\x3a\x98\x00\x00\x17\x70"),
        CHUNK("sRGB", "\x00"),
        CHUNK("pHYs", "\x00\x00\x0b\x13\x00\x00\x0b\x13\x01"),
        CHUNK("iCCP", "icc\0\0x\x9c\x63\x60\x00\x00\x00\x02\x00\x01"),
        CHUNK("eXIf", "MM\x00\x2a\x00\x00\x00\x08\x00\x00"),
        CHUNK("oFFs", "\x00\x00\x00\x01\x00\x00\x00\x02\x00"),
        CHUNK("prVt", "private data"),
    };
    for (const auto &chunk : kChunks)
        png_write_chunk(png, (png_const_bytep)chunk.name, (png_const_bytep)chunk.data, chunk.size);
}

bool WritePNG(const std::string &path, const PNGSeed &seed, bool interlaced)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)))
        ok = false;
    if (ok) {
        png_init_io(png, file);
        png_set_filter(png, 0, PNG_ALL_FILTERS);
        if (seed.smallChunks)
            png_set_compression_buffer_size(png, 64);
        png_set_IHDR(png, info, seed.width, seed.height, seed.depth, seed.colourType,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color palette[256];
        png_byte alphas[256];
        for (int i = 0; i < 256; i++) {
            palette[i] = {(png_byte)(i * 7), (png_byte)(255 - i), (png_byte)(i * 13)};
            alphas[i] = (png_byte)(255 - i * 3);
        }
        const int entries = seed.colourType == PNG_COLOR_TYPE_PALETTE ? 1 << seed.depth : 0;
        if (entries)
            png_set_PLTE(png, info, palette, entries);
        png_color_16 transparent = {0, 3, 5, 7, 1};
        if (seed.transparency)
            png_set_tRNS(png, info, alphas, entries, entries ? nullptr : &transparent);
        png_write_info(png, info);
        if (seed.ancillary)
            WriteAncillary(png);
        const size_t rowBytes = ((size_t)seed.width * Channels(seed.colourType) * seed.depth + 7) / 8;
        std::vector<png_byte> rows(rowBytes * seed.height);
        for (size_t i = 0; i < rows.size(); i++)
            rows[i] = (png_byte)(i * 37 + i / rowBytes * 11);
        std::vector<png_bytep> pointers(seed.height);
        for (int y = 0; y < seed.height; y++)
            pointers[y] = &rows[y * rowBytes];
        png_write_image(png, pointers.data());
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return fclose(file) == 0 && ok;
}

const struct {
    const char *name;
    const char *text;
} kObjSeeds[] = {
    {"triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n"},
    {"textured", "# a quad as two triangles\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                 "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                 "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n"},
    {"polygon", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"},
    {"crlf", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvn 0 0 1\r\nf 1/1/1 2/1/1 3/1/1\r\n"},
    {"numbers", "v 1e3 -2.5E-2 +.5\nv 0x1p3 -0 3.\nv 1 2 3\nvn 0 0 -1\nvn 1 0 0\n"
                "f 3/ 1/ 2 2/1/1 1/1/2\n"},
    {"statements", "mtllib logo.mtl\no logo\ng box\ns off\nusemtl white\nV 1 2 3\nF 1/1/1\n"
                   "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 # trailing\n"},
    {"badface", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n"},
    {"badindex", "v 0 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 -1/1/1\n"},
    {"empty", ""},
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_fuzz_seeds OUTDIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    int failures = 0;
    for (const auto &layout : kLayouts) {
        for (int depth : layout.depths) {
            if (!depth)
                break;
            const bool alpha = layout.colourType & PNG_COLOR_MASK_ALPHA;
            const std::string base = dir + "/png/" + layout.name + std::to_string(depth);
            const PNGSeed plain = {layout.name, layout.colourType, depth, 7, 5, false, false, false};
            PNGSeed rich = plain;
            rich.width = 13, rich.height = 9;
            rich.transparency = !alpha, rich.ancillary = true, rich.smallChunks = true;
            failures += !WritePNG(base + ".png", plain, false);
            failures += !WritePNG(base + "-interlaced.png", plain, true);
            failures += !WritePNG(base + "-chunks.png", rich, depth == 8);
        }
    }
    for (const auto &seed : kObjSeeds) {
        FILE *file = fopen((dir + "/obj/" + seed.name + ".obj").c_str(), "wb");
        failures += !file || fputs(seed.text, file) < 0;
        if (file)
            failures += fclose(file) != 0;
    }
    if (failures) {
        fprintf(stderr, "gen_fuzz_seeds: %d files could not be written in %s\n", failures,
                dir.c_str());
        return 1;
    }
    return 0;
}
