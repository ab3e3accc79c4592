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

const int kStartSecond = 40;  // the clock starts at 14:31:40
const int kSteps = 12;        // of one second each, a quarter second of animation each

std::string ClockAt(int second)
{
    char text[32];
    snprintf(text, sizeof text, "2026-12-18 14:%02d:%02d\n", 31 + second / 60, second % 60);
    return text;
}

// Takes the picture once the jump of the clock has shown and the frames
// stand still again.
bool TakePicture(const harness::XServer &server, const harness::TempDir &dir, harness::Image *picture)
{
    const std::string clock = dir.File("clock");
    if (!harness::WriteFile(clock, ClockAt(kStartSecond)))
        return false;
    harness::RunOptions options;
    options.args = {"1500", "Doors open in %s"};
    options.cwd = harness::DataDir();
    options.display = server.display;
    options.env = {"TZ=UTC"};
    options.fakeTimeFile = clock;
    harness::Child child;
    harness::WindowInfo window;
    const ::testing::AssertionResult launched = harness::Launch(options, &child, &window);
    if (!launched) {
        fprintf(stderr, "countdown_screenshot: %s\n", launched.message());
        return false;
    }
    harness::Image before, last;
    bool ok = harness::PollScreenshot(server.display, &window, harness::kStepBudget, harness::Drawn, &before);
    // Each step shows as a new second in the line; the next waits until a
    // frame has drawn it and the frames stand still again.
    for (int step = 1; ok && step <= kSteps; step++) {
        ok = harness::WriteFile(clock, ClockAt(kStartSecond + step)) &&
             harness::PollScreenshot(
                 server.display, &window, harness::kStepBudget,
                 [&](const harness::Image &shot) {
                     const bool settled = shot.rgb != before.rgb && shot.rgb == last.rgb;
                     last = shot;
                     return settled;
                 },
                 picture);
        before = *picture;
    }
    harness::SendKey(server.display, window, "Escape");
    std::string out, err;
    const int status = harness::Wait(&child, harness::kStepBudget, &out, &err);
    if (status != 0)
        fprintf(stderr, "countdown_screenshot: the program ended with %d:\n%s", status, err.c_str());
    return ok && status == 0;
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
