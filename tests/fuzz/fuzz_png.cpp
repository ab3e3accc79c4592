// libFuzzer target: any bytes as the background image, through
// TextureCreatePNG into the stub OpenGL. A load either fails or gives a
// texture of the image's size within the limit.
#include <stdlib.h>

#include "fuzz_input.h"
#include "texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Texture texture;
    TextureInit(&texture);
    if (TextureCreatePNG(&texture, FuzzInputFile(data, size)) < 0)
        return 0;
    if (!texture.texture || texture.width < 1 || texture.height < 1 || texture.width > kFuzzMaxTextureSize ||
        texture.height > kFuzzMaxTextureSize || !(texture.maxS > 0 && texture.maxS <= 1) ||
        !(texture.maxT > 0 && texture.maxT <= 1))
        abort();
    TextureRender(&texture, 0, 0);
    TextureFree(&texture);
    return 0;
}
