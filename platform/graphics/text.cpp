// Graphics library: text in the 8 x 8 font, horizontal or vertical, with justification.
#include <cstring>

#include "graphics/font.h"
#include "graphics/graphics.h"
#include "graphics/state.h"
#include "trace/trace.h"

namespace tolv::graphics {
namespace {

// Where the first pixel of the justified text's box lies: horizontal text starts at its left
// edge; vertical text reads upward, so it starts at its bottom edge. `length` runs along the
// text, `across` is the height of one character.
void draw_text(int x, int y, const char *s) {
    int n = static_cast<int>(std::strlen(s)), k = state.charsize;
    int length = 8 * k * n, across = 8 * k;
    // Justification 0 puts the anchor on the left or bottom edge, 1 in the middle, 2 on the
    // right or top edge; edges are inclusive. On the x axis 2 is the high end, on y the low.
    auto start = [](int anchor, int extent, int just, bool two_is_high_end) {
        if (just == 1) return anchor - extent / 2;
        return (just == 2) == two_is_high_end ? anchor - extent + 1 : anchor;
    };
    if (state.direction == 0) {
        int left = start(x, length, state.horiz, true);
        int top = start(y, across, state.vert, false);
        for (int i = 0; i < n; i++) {
            const uint8_t *g = font::glyph(static_cast<unsigned char>(s[i]));
            for (int r = 0; r < 8 * k; r++)
                for (int c = 0; c < 8 * k; c++)
                    if (g[r / k] & (0x80 >> (c / k)))
                        pixel(left + 8 * k * i + c, top + r, state.colour);
        }
    } else {
        int left = start(x, across, state.horiz, true);
        int bottom = start(y, length, state.vert, false) + length - 1;
        for (int i = 0; i < n; i++) {
            const uint8_t *g = font::glyph(static_cast<unsigned char>(s[i]));
            for (int r = 0; r < 8 * k; r++)
                for (int c = 0; c < 8 * k; c++)
                    if (g[r / k] & (0x80 >> (c / k)))
                        pixel(left + r, bottom - 8 * k * i - c, state.colour);
        }
    }
}

} // namespace
} // namespace tolv::graphics

using tolv::graphics::state;

void settextstyle(int16_t font, int16_t direction, int16_t charsize) {
    tolv::trace::line("settextstyle %d %d %d", font, direction, charsize);
    // One font is built in; every font number draws with it.
    state.direction = direction == 1 ? 1 : 0;
    state.charsize = charsize < 1 ? 1 : charsize > 10 ? 10 : charsize;
}

void settextjustify(int16_t horiz, int16_t vert) {
    tolv::trace::line("settextjustify %d %d", horiz, vert);
    if (horiz >= 0 && horiz <= 2) state.horiz = horiz;
    if (vert >= 0 && vert <= 2) state.vert = vert;
}

void outtext(const char *textstring) {
    tolv::trace::line("outtext %s", tolv::trace::quote(textstring).c_str());
    if (!textstring) return;
    tolv::graphics::draw_text(state.cx, state.cy, textstring);
    if (state.direction == 0 && state.horiz == 0)
        state.cx = static_cast<int16_t>(state.cx + 8 * state.charsize * std::strlen(textstring));
}

void outtextxy(int16_t x, int16_t y, const char *textstring) {
    tolv::trace::line("outtextxy %d %d %s", x, y, tolv::trace::quote(textstring).c_str());
    if (!textstring) return;
    tolv::graphics::draw_text(x, y, textstring);
}
