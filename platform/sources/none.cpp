// none — no card present: every open fails.
#include "sources/sources.h"

namespace tolv::card {
namespace {
bool open(const char *, bool, std::string &why) {
    why = "no sound card present";
    return false;
}
} // namespace

extern const Source none_source = {.name = "none", .pulled = true, .computed = true, .open = open};
} // namespace tolv::card
