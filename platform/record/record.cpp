// The room's contract: settings from the environment, the frame step's call and the card's
// samples, handed to the recorder and the exporter.
#include "record/record.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "process/process.h"
#include "record/export.h"
#include "record/recorder.h"

namespace tolv::record {
namespace {

int64_t blocks = 0;
bool opened = false;

[[noreturn]] void refuse(const std::string &message) {
    std::fprintf(stderr, "tolv: %s\n", message.c_str());
    std::exit(1);
}

// A whole number from min to max in the variable, or fallback when it is unset or empty.
int whole(const char *variable, int min, int max, int fallback, const char *what) {
    const char *s = std::getenv(variable);
    if (!s || !*s) return fallback;
    char *end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end || v < min || v > max)
        refuse(std::string(variable) + " '" + s + "' is not " + what +
               "; accepted: " + std::to_string(min) + " to " + std::to_string(max));
    return static_cast<int>(v);
}

// However the run ends, the files are finished.
void at_exit() {
    close();
}
} // namespace

void open() {
    if (opened) return;
    blocks = 0;
    const char *video = std::getenv("TOLV_RECORD");
    const char *numbers = std::getenv("TOLV_EXPORT");
    // Read even without a recording, so a mistake in them is seen at once.
    const int fps = whole("TOLV_RECORD_FPS", 1, 240, 60, "a frame rate");
    const int scale = whole("TOLV_SCALE", 1, 16, 2, "a whole scale factor");
    std::string why;
    Container container{};
    if (video && *video && !container_for(video, &container, &why))
        refuse(std::string("TOLV_RECORD '") + video + "': " + why);
    // A file that cannot be made is like one that cannot be written: the run goes on and
    // ends with status 1.
    if (numbers && *numbers && !exporter::start(numbers, &why))
        process::write_failed("export", numbers, why.c_str());
    if (video && *video) recorder::start(video, container, scale, fps);
    opened = true;
    static bool registered = false;
    if (!registered) registered = std::atexit(at_exit) == 0;
}

bool close() {
    if (!opened) return true;
    opened = false;
    const bool video_ok = recorder::finish();
    const bool numbers_ok = exporter::finish();
    return video_ok && numbers_ok;
}

void audio(const int16_t *samples, size_t n) {
    recorder::sound(samples, n);
}

} // namespace tolv::record

void RecordFrame(const RecordedFrame *frame) {
    using namespace tolv::record;
    if (!opened) return;
    const int64_t block = blocks++;
    if (exporter::running()) exporter::frame(block, *frame);
    if (recorder::running()) recorder::frame(block, frame->rate, frame->fftlen);
}
