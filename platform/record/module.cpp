// The video encoder's module, found where this build put it beside the program: under the
// library folder of an installed tolv, or in the build tree. Opened once, never closed: the
// encoder's threads and the libraries' state live as long as the process.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "record/video.h"

namespace tolv::record {
namespace {

// Relative to the program's folder; set by the build (one place: platform/record).
const char *const places[] = {TOLV_VIDEO_MODULE_INSTALLED, TOLV_VIDEO_MODULE_BUILT};

// The program's folder, ending in '/'.
std::string program_folder() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = 0;
    std::string folder(self);
    return folder.substr(0, folder.rfind('/') + 1);
}

// A place relative to the folder, each leading "../" taken off the folder, so that a message
// names /usr/lib/tolv/video.so rather than /usr/bin/../lib/tolv/video.so.
std::string within(std::string folder, const char *place) {
    while (std::strncmp(place, "../", 3) == 0 && folder.size() > 1) {
        folder.pop_back();
        folder.erase(folder.rfind('/') + 1);
        place += 3;
    }
    return folder + place;
}

const Encoder *loaded = nullptr;
std::string trouble;

const Encoder *load() {
    const std::string folder = program_folder();
    if (folder.empty()) {
        trouble = std::string("cannot find tolv's own path: ") + std::strerror(errno);
        return nullptr;
    }
    // A module in neither place is named where an installed tolv looks for it.
    std::string path = within(folder, places[0]);
    for (const char *place : places)
        if (access(within(folder, place).c_str(), F_OK) == 0) {
            path = within(folder, place);
            break;
        }
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        trouble = std::string("cannot load the video encoder: ") + dlerror();
        return nullptr;
    }
    using Entry = const Encoder *(*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, encoder_entry));
    const Encoder *table = entry ? entry() : nullptr;
    if (!table || table->version != encoder_version) {
        trouble = path + ": not the video encoder of this tolv";
        dlclose(module);
        return nullptr;
    }
    return table;
}

// The main thread only, before the recorder's thread starts.
const Encoder *encoder(std::string *why) {
    if (!loaded && trouble.empty()) loaded = load();
    if (!loaded && why) *why = trouble;
    return loaded;
}
} // namespace

bool container_for(const std::string &path, Container *out, std::string *why) {
    const Encoder *e = encoder(why);
    return e && e->container_for(path, out, why);
}

std::unique_ptr<Video> make_video() {
    const Encoder *e = encoder(nullptr);
    return std::unique_ptr<Video>(e ? e->make() : nullptr);
}

} // namespace tolv::record
