// What the fuzz targets share: the input as a file the loaders open by name,
// and the texture size limit the stub OpenGL reports.
#ifndef COUNTDOWN_FUZZ_INPUT_H
#define COUNTDOWN_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

// Small enough that every image the limit lets through decodes in
// milliseconds; larger images take the refusal path.
const int kFuzzMaxTextureSize = 4096;

// Holds exactly the input's bytes in a memory file and returns a path that
// opens it; the same file is rewritten for every input.
const char *FuzzInputFile(const uint8_t *data, size_t size);

#endif
