// Headless display: the screen lives only in the VGA model and leaves as snapshots.
#include "display/backend.h"

namespace tolv::display {
namespace {
bool open_headless(const Options &, std::string *) {
    return true;
}
} // namespace

const Backend headless_backend = {
    "headless", "no window; snapshots only", false, open_headless, nullptr, nullptr, nullptr,
    nullptr};
} // namespace tolv::display
