// Display (placeholder).
#include "display.h"

namespace tolv::display {
void pump() {}
bool has_window() { return false; }
bool pop_key(uint8_t *) { return false; }
bool quit_requested() { return false; }
} // namespace tolv::display

namespace tolv::snapshot {
bool write(const char *) { return false; }
} // namespace tolv::snapshot
