// Display: the registry of backends and the choice TOLV_VIDEO makes among them.
#include "display/display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/backend.h"

namespace tolv::display {
namespace {

// In preference order: auto takes the first that opens.
const Backend *const registry[] = {&window_backend, &terminal_backend, &headless_backend};

Backend current = {.name = "none", .description = "before graphics mode"};

[[noreturn]] void refuse(const std::string &message) {
    std::fprintf(stderr, "tolv: %s\n", message.c_str());
    std::exit(1);
}

Options read_options() {
    Options o{0};
    const char *s = std::getenv("TOLV_SCALE");
    if (s && *s) {
        char *end = nullptr;
        long k = std::strtol(s, &end, 10);
        if (*end || k < 1 || k > 16)
            refuse(std::string("TOLV_SCALE '") + s +
                   "' is not a whole scale factor; accepted: 1 to 16");
        o.scale = static_cast<int>(k);
    }
    return o;
}

bool set(const char *variable) {
    const char *v = std::getenv(variable);
    return v && *v;
}

bool exports_to_stdout() {
    const char *v = std::getenv("TOLV_EXPORT");
    return v && !std::strcmp(v, "-");
}

// Once a run: nothing will show, and nothing keeps a picture.
void say_headless() {
    static bool said = false;
    if (said || set("TOLV_SNAPSHOT") || set("TOLV_RECORD") || set("TOLV_EXPORT")) return;
    said = true;
    std::fprintf(stderr, "tolv: no display: running headless; set TOLV_SNAPSHOT=… to "
                         "keep a picture\n");
}

} // namespace

void open() {
    const char *video = std::getenv("TOLV_VIDEO");
    std::string want = video && *video ? video : "auto";
    std::string names;
    bool known = want == "auto";
    for (const Backend *b : registry) {
        names += std::string(", ") + b->name;
        known = known || want == b->name;
    }
    if (!known) refuse("unknown TOLV_VIDEO '" + want + "'; accepted: auto" + names);
    Options options = read_options();
    current.close();
    for (const Backend *b : registry) {
        if (want != "auto" && want != b->name) continue;
        // Frames exported to standard output leave no room for a picture there.
        if (b == &terminal_backend && exports_to_stdout()) {
            if (want == "auto") continue;
            refuse("TOLV_VIDEO=terminal: standard output carries the frames of TOLV_EXPORT=-");
        }
        std::string why;
        if (b->open(options, &why)) {
            current = *b;
            if (want == "auto" && b == &headless_backend) say_headless();
            return;
        }
        if (want != "auto")
            refuse("TOLV_VIDEO=" + want + ": no display can be opened (" + why + ")");
    }
}

void close() {
    current.close();
    current = Backend{.name = "none", .description = "after graphics mode"};
}

void pump() {
    current.pump();
}
bool has_window() {
    return current.is_window;
}
bool pop_key(keys::Key *out) {
    return current.pop_key(out);
}
bool quit_requested() {
    return current.quit_requested();
}
int event_fd() {
    return current.event_fd();
}
std::chrono::steady_clock::time_point due() {
    return current.due();
}

} // namespace tolv::display
