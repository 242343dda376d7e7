// Graphics library: mode, palette, line and fill styles, lines, rectangles and bars.
#include "graphics/graphics.h"

#include <algorithm>
#include <cstdlib>

#include "display/display.h"
#include "graphics/state.h"
#include "record/record.h"
#include "trace/trace.h"

namespace tolv::graphics {

State state;

namespace {

// Line styles 0-3: solid, dotted, centre, dashed; 4 takes the caller's pattern.
constexpr uint16_t line_patterns[4] = {0xFFFF, 0xCCCC, 0xFC78, 0xF8F8};

// Fill patterns 0-11, eight rows of eight pixels, the most significant bit leftmost.
constexpr uint8_t fill_patterns[12][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // empty: background
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, // solid
    {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}, // horizontal lines
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // light slashes
    {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x81}, // slashes
    {0xC0, 0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x81}, // backslashes
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // light backslashes
    {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88}, // hatch
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // cross hatch
    {0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33}, // interleave
    {0x80, 0x00, 0x08, 0x00, 0x80, 0x00, 0x08, 0x00}, // wide dots
    {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00}, // close dots
};

// Bresenham with both end points drawn; the line pattern runs along the line from (x1, y1).
void draw_line(int x1, int y1, int x2, int y2) {
    int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    bool wide = state.thickness == 3, steep = -dy > dx;
    int err = dx + dy;
    for (unsigned n = 0;; n++) {
        if (state.line_pattern & (0x8000u >> (n & 15))) {
            pixel(x1, y1, state.colour);
            if (wide) {
                pixel(x1 + steep, y1 + !steep, state.colour);
                pixel(x1 - steep, y1 - !steep, state.colour);
            }
        }
        if (x1 == x2 && y1 == y2) break;
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x1 += sx;
        if (e2 <= dx) err += dx, y1 += sy;
    }
}

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace
} // namespace tolv::graphics

using tolv::graphics::state;

void initgraph(int16_t *driver, int16_t *mode, const char *path) {
    tolv::trace::line("initgraph %d %d %s", driver ? *driver : 0, mode ? *mode : 0,
                      tolv::trace::quote(path).c_str());
    tolv::display::open(); // may end the run if the display asked for cannot be had
    tolv::record::open();  // so may a recording or export that cannot be made
    tolv::vga::reset();
    state = tolv::graphics::State{};
    tolv::display::pump();
}

void closegraph() {
    tolv::trace::line("closegraph");
    if (const char *path = std::getenv("TOLV_SNAPSHOT"); path && *path) tolv::snapshot::write(path);
    tolv::record::close();
    tolv::display::close();
}

void setrgbpalette(int16_t colour, int16_t red, int16_t green, int16_t blue) {
    tolv::trace::line("setrgbpalette %d %d %d %d", colour, red, green, blue);
    if (colour < 0 || colour > 255) return;
    // The DAC keeps six bits of each level, as the card does.
    tolv::vga::set_dac(static_cast<uint8_t>(colour), static_cast<uint8_t>(red),
                       static_cast<uint8_t>(green), static_cast<uint8_t>(blue));
}

void setlinestyle(int16_t style, uint16_t pattern, int16_t thickness) {
    tolv::trace::line("setlinestyle %d %u %d", style, pattern, thickness);
    if (style >= 0 && style < 4)
        state.line_pattern = tolv::graphics::line_patterns[style];
    else if (style == 4)
        state.line_pattern = pattern;
    if (thickness == 1 || thickness == 3) state.thickness = thickness;
}

void setcolor(int16_t colour) {
    tolv::trace::line("setcolor %d", colour);
    state.colour = colour & 15;
}

void setfillstyle(int16_t pattern, int16_t colour) {
    tolv::trace::line("setfillstyle %d %d", pattern, colour);
    if (pattern >= 0 && pattern < 12) state.fill_pattern = static_cast<uint8_t>(pattern);
    state.fill_colour = colour & 15;
}

void rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    tolv::trace::line("rectangle %d %d %d %d", left, top, right, bottom);
    using tolv::graphics::draw_line;
    draw_line(left, top, right, top);
    draw_line(right, top, right, bottom);
    draw_line(right, bottom, left, bottom);
    draw_line(left, bottom, left, top);
}

void bar(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    tolv::trace::line("bar %d %d %d %d", left, top, right, bottom);
    using tolv::graphics::clamp;
    int l = clamp(std::min(left, right), 0, 639), r = clamp(std::max(left, right), 0, 639);
    int t = clamp(std::min(top, bottom), 0, 479), b = clamp(std::max(top, bottom), 0, 479);
    if (std::max(left, right) < 0 || std::min(left, right) > 639) return;
    if (std::max(top, bottom) < 0 || std::min(top, bottom) > 479) return;
    const uint8_t *pat = tolv::graphics::fill_patterns[state.fill_pattern];
    for (int y = t; y <= b; y++) {
        for (int byte = l / 8; byte <= r / 8; byte++) {
            int first = std::max(l, byte * 8) & 7, last = std::min(r, byte * 8 + 7) & 7;
            uint8_t inside = static_cast<uint8_t>((0xFF >> first) & (0xFF << (7 - last)));
            uint16_t off = static_cast<uint16_t>(y * tolv::vga::row_bytes + byte);
            tolv::vga::paint(off, inside & pat[y & 7], state.fill_colour);
            tolv::vga::paint(off, inside & ~pat[y & 7], 0);
        }
    }
}

void moveto(int16_t x, int16_t y) {
    tolv::trace::line("moveto %d %d", x, y);
    state.cx = x, state.cy = y;
}

void lineto(int16_t x, int16_t y) {
    tolv::trace::line("lineto %d %d", x, y);
    tolv::graphics::draw_line(state.cx, state.cy, x, y);
    state.cx = x, state.cy = y;
}

void moverel(int16_t dx, int16_t dy) {
    tolv::trace::line("moverel %d %d", dx, dy);
    state.cx = static_cast<int16_t>(state.cx + dx), state.cy = static_cast<int16_t>(state.cy + dy);
}

void linerel(int16_t dx, int16_t dy) {
    tolv::trace::line("linerel %d %d", dx, dy);
    int16_t x = static_cast<int16_t>(state.cx + dx), y = static_cast<int16_t>(state.cy + dy);
    tolv::graphics::draw_line(state.cx, state.cy, x, y);
    state.cx = x, state.cy = y;
}
