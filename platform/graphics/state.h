// The graphics library's own state and its pixel path, shared by its files.
#pragma once
#include <cstdint>

#include "vga/vga.h"

namespace tolv::graphics {

struct State {
    uint8_t colour = 15;
    uint8_t fill_pattern = 1, fill_colour = 15;
    uint16_t line_pattern = 0xFFFF;
    int16_t thickness = 1;
    int16_t cx = 0, cy = 0; // current position
    int16_t direction = 0, charsize = 1;
    int16_t horiz = 0, vert = 2; // left, top
};

extern State state;

inline void pixel(int x, int y, uint8_t colour) {
    if (x < 0 || x >= vga::width || y < 0 || y >= vga::height) return;
    vga::paint(static_cast<uint16_t>(y * vga::row_bytes + x / 8),
               static_cast<uint8_t>(0x80 >> (x & 7)), colour);
}

} // namespace tolv::graphics
