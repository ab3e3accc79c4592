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
#include <cstdio>
#include <string>
#include <vector>

#include "png_writer.h"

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

#define CHUNK(name, literal)                                                                                 \
    {                                                                                                        \
        name, std::string(literal, sizeof(literal) - 1)                                                      \
    }

// Raw chunks, written as they stand.
std::vector<PNGChunk> AncillaryChunks()
{
    return {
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
}

bool WritePNG(const std::string &path, const PNGSeed &seed, bool interlaced)
{
    PNGExtras extras;
    extras.interlaced = interlaced;
    extras.allFilters = true;
    if (seed.smallChunks)
        extras.idatSize = 64;
    const int entries = seed.colourType == PNG_COLOR_TYPE_PALETTE ? 1 << seed.depth : 0;
    for (int i = 0; i < entries; i++) {
        extras.palette.insert(extras.palette.end(),
                              {(uint8_t)(i * 7), (uint8_t)(255 - i), (uint8_t)(i * 13)});
        if (seed.transparency)
            extras.trnsAlphas.push_back((uint8_t)(255 - i * 3));
    }
    if (seed.transparency && !entries) {
        extras.trnsHasColour = true;
        extras.trnsColour = {0, 3, 5, 7, 1};
    }
    if (seed.ancillary)
        extras.chunks = AncillaryChunks();
    const size_t rowBytes = ((size_t)seed.width * Channels(seed.colourType) * seed.depth + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * seed.height);
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = (uint8_t)(i * 37 + i / rowBytes * 11);
    return PNGWriteFile(path, seed.width, seed.height, seed.depth, seed.colourType, rows, extras);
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
        fprintf(stderr, "gen_fuzz_seeds: %d files could not be written in %s\n", failures, dir.c_str());
        return 1;
    }
    return 0;
}
