// Headless display: the screen lives only in the VGA model and leaves as snapshots.
#include "display/backend.h"

namespace tolv::display {
namespace {
bool open_headless(const Options &, std::string *) {
    return true;
}
} // namespace

const Backend headless_backend = {
    .name = "headless", .description = "no window; snapshots only", .open = open_headless};
} // namespace tolv::display
