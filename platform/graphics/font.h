// The graphics library's own 8 x 8 bitmap font.
#pragma once
#include <cstdint>

namespace tolv::font {
constexpr int size = 8;
// Eight rows, top first; bit 7 of a row is the cell's leftmost pixel. Bytes outside 32..126
// show as a box.
const uint8_t *glyph(unsigned char c);
} // namespace tolv::font
