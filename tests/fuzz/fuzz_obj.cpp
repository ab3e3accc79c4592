// libFuzzer target: any bytes as a logo mesh, through ObjectLoad, then drawn
// directly (every face corner is read, so an index out of range shows) and
// through a display list, and freed whatever the load returned.
#include "fuzz_input.h"
#include "object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Object obj;
    if (ObjectLoad(&obj, FuzzInputFile(data, size)) == 0) {
        ObjectRender(&obj);
        ObjectMakeDisplayList(&obj);
        ObjectRender(&obj);
    }
    ObjectFree(&obj);
    return 0;
}
