// PNG files written with libpng from packed rows, in any colour type and bit
// depth: the background the build renders, the tests' fixtures and the fuzz
// seeds.
#ifndef COUNTDOWN_PNG_WRITER_H
#define COUNTDOWN_PNG_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <png.h>

// A chunk written as it stands after the header chunks; libpng adds its
// length and CRC.
struct PNGChunk {
    std::string type;  // four letters
    std::string data;
};

// What a file carries besides its header and rows, and how it is encoded.
struct PNGExtras {
    std::vector<uint8_t> palette;     // PLTE entries, 3 bytes each
    std::vector<uint8_t> trnsAlphas;  // tRNS: alphas of the first palette entries
    bool trnsHasColour = false;       // tRNS: one transparent grey level or RGB colour
    png_color_16 trnsColour = {};
    std::vector<PNGChunk> chunks;  // after the palette and the transparency
    bool interlaced = false;       // Adam7
    bool allFilters = false;       // every row filter libpng has, not only its default
    int compressionLevel = -1;     // zlib's 0 to 9; -1: libpng's default
    size_t idatSize = 0;           // bytes of image data per chunk at most; 0: libpng's default
    int rowsWritten = -1;          // write only this many rows and end the file there
                                   // (a truncated image); -1: every row
};

// Writes a width x height PNG to path from rows, the packed bytes libpng
// expects, one row after another (rows holds the rows written, all of the
// same length). False on failure, with the reason in *error when error is not
// null; a file that could not be written is removed.
bool PNGWriteFile(const std::string &path, int width, int height, int bitDepth, int colorType,
                  const std::vector<uint8_t> &rows, const PNGExtras &extras = {},
                  std::string *error = nullptr);

#endif
