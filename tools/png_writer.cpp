// PNG writing with libpng; see png_writer.h.
#include "png_writer.h"

#include <errno.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

// Where libpng's error callback leaves its message before it jumps back.
struct PNGWriteFailure {
    char message[256];
};

static void PNGWriteError(png_structp png, png_const_charp message)
{
    // The error pointer is the PNGWriteFailure on PNGWriteFile's stack, handed over at
    // png_create_write_struct, so the message outlives the jump out of the stream writer.
    PNGWriteFailure *failure = static_cast<PNGWriteFailure *>(png_get_error_ptr(png));
    snprintf(failure->message, sizeof failure->message, "%s", message);
    // libpng does not expect an error callback to return, so control must leave here by the jump;
    // setjmp then yields 1.
    png_longjmp(png, 1);
}

// Writes the whole stream; false when libpng reports an error, which it does
// by jumping back to the setjmp below. Holds nothing with a destructor, and
// nothing it changes after that point is used after the jump.
static bool PNGWriteStream(png_structp png, png_infop info, FILE *file, int width, int height, int bitDepth,
                           int colorType, const uint8_t *rows, size_t rowBytes, int count,
                           const PNGExtras *extras)
{
    // This must come before the other libpng calls here, since an error in any of them lands on
    // this line.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    if (extras->allFilters)
        png_set_filter(png, 0, PNG_ALL_FILTERS);
    if (extras->compressionLevel >= 0)
        png_set_compression_level(png, extras->compressionLevel);
    if (extras->idatSize > 0)
        png_set_compression_buffer_size(png, extras->idatSize);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, bitDepth, colorType,
                 extras->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Three bytes make one entry, so 768 bytes give 256 colours.
    if (!extras->palette.empty())
        png_set_PLTE(png, info, (png_const_colorp)extras->palette.data(), (int)(extras->palette.size() / 3));
    if (!extras->trnsAlphas.empty() || extras->trnsHasColour)
        png_set_tRNS(png, info, extras->trnsAlphas.empty() ? nullptr : extras->trnsAlphas.data(),
                     (int)extras->trnsAlphas.size(), extras->trnsHasColour ? &extras->trnsColour : nullptr);
    // Puts out the header, palette and transparency set above, so the extra chunks that follow
    // land before the image data.
    png_write_info(png, info);
    for (const PNGChunk &chunk : extras->chunks)
        png_write_chunk(png, (png_const_bytep)chunk.type.c_str(), (png_const_bytep)chunk.data.data(),
                        chunk.data.size());
    // Adam7 takes 7 passes, and each is given the same full-width rows; libpng picks out the
    // pixels that belong to the pass.
    int passes = extras->interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < count; y++)
            png_write_row(png, rows + (size_t)y * rowBytes);
    // A short count gets no end chunk; the flush pushes out the rows still held in the compressor,
    // so the truncated file contains them.
    if (count == height)
        png_write_end(png, info);
    else
        png_write_flush(png);
    return true;
}

bool PNGWriteFile(const std::string &path, int width, int height, int bitDepth, int colorType,
                  const std::vector<uint8_t> &rows, const PNGExtras &extras, std::string *error)
{
    const int count = extras.rowsWritten < 0 ? height : extras.rowsWritten;
    // Row length is derived, not passed: 3145728 bytes over 1024 rows is 3072 each. Only even
    // division is checked here, so the caller must make rows as long as width, depth and colour
    // type require.
    if (count <= 0 || rows.size() % (size_t)count != 0) {
        if (error)
            *error = "the rows do not fit the image";
        return false;
    }
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) {
        if (error)
            *error = strerror(errno);
        return false;
    }
    // Preset because a null return from png_create_write_struct may come without a callback
    // message.
    PNGWriteFailure failure = {"png_create_write_struct failed"};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PNGWriteError, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && !info)
        snprintf(failure.message, sizeof failure.message, "png_create_info_struct failed");
    bool ok = info && PNGWriteStream(png, info, file, width, height, bitDepth, colorType, rows.data(),
                                     rows.size() / (size_t)count, count, &extras);
    png_destroy_write_struct(&png, &info);
    // fclose comes first in the condition so the file is closed on every path; it can fail on
    // buffered data, and testing ok keeps an earlier libpng message from being overwritten.
    if (fclose(file) != 0 && ok) {
        snprintf(failure.message, sizeof failure.message, "%s", strerror(errno));
        ok = false;
    }
    if (!ok) {
        remove(path.c_str());
        if (error)
            *error = failure.message;
    }
    return ok;
}
