// Makes the README's picture of the real program: countdown in full screen
// on a private 1280x720 Xvfb with the build's run-time files, its clock faked
// (libfaketime) to a fixed instant and then moved on one second at a time.
// The program follows at most a quarter of a second of animation per frame,
// so twelve steps, each seen by one frame, carry the logo three seconds into
// its appearance, assembled; the line then reads 28:08. Every run on the same
// Mesa and FreeType gives the same picture.
//   countdown_screenshot OUTPUT.png
#include <stdio.h>

#include <string>

#include "harness.h"

namespace {

const time_t kStart = 1797604300;  // 2026-12-18 14:31:40 UTC
const int kSteps = 12;             // of one second each, a quarter second of animation each

bool TakePicture(const harness::XServer &server, const harness::TempDir &dir, harness::Image *picture)
{
    harness::RunOptions options;
    options.args = {"1500", "Doors open in %s"};
    options.cwd = harness::DataDir();
    options.display = server.display;
    options.env = {"TZ=UTC"};
    options.fakeTimeFile = dir.File("clock");
    const ::testing::AssertionResult taken =
        harness::TakeSteppedPicture(options, "", kStart, kSteps, picture);
    if (!taken)
        fprintf(stderr, "countdown_screenshot: %s\n", taken.message());
    return taken;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "Usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    harness::XServer server;
    if (!harness::StartXvfb(&server, 1280, 720)) {
        fprintf(stderr, "countdown_screenshot: Xvfb did not start\n");
        return 1;
    }
    harness::TempDir dir;
    harness::Image picture;
    bool ok = TakePicture(server, dir, &picture);
    harness::StopXvfb(&server);
    if (ok && !harness::WritePNG(argv[1], picture)) {
        fprintf(stderr, "countdown_screenshot: cannot write %s\n", argv[1]);
        ok = false;
    }
    return ok ? 0 : 1;
}
