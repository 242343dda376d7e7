#include "record/picture.h"

#include <cstring>

namespace tolv::record {

void paint_bgr0(const Screen &screen, int scale, uint8_t *out, int stride) {
    uint32_t colour[16];
    for (int k = 0; k < 16; k++) {
        const uint8_t *c = screen.rgb[k];
        const uint8_t bgr0[4] = {c[2], c[1], c[0], 0};
        std::memcpy(&colour[k], bgr0, 4);
    }
    const size_t row_bytes = static_cast<size_t>(vga::width) * scale * 4;
    for (int y = 0; y < vga::height; y++) {
        uint8_t *first = out + static_cast<size_t>(y) * scale * stride;
        uint32_t *p = reinterpret_cast<uint32_t *>(first);
        const uint8_t *slot = screen.slots + y * vga::width;
        for (int x = 0; x < vga::width; x++) {
            const uint32_t c = colour[slot[x] & 15];
            for (int s = 0; s < scale; s++)
                *p++ = c;
        }
        for (int s = 1; s < scale; s++)
            std::memcpy(first + static_cast<size_t>(s) * stride, first, row_bytes);
    }
}

void paint_yuv420p(const Screen &screen, int scale, const Colours &colours,
                   uint8_t *const planes[3], const int strides[3]) {
    const int w = vga::width * scale, h = vga::height * scale;
    // Each output row's screen row, each output column's screen column.
    auto slot = [&](int x, int y) {
        return screen.slots[(y / scale) * vga::width + x / scale] & 15;
    };
    for (int y = 0; y < h; y++) {
        uint8_t *row = planes[0] + static_cast<size_t>(y) * strides[0];
        if (y % scale != 0) {
            std::memcpy(row, row - strides[0], static_cast<size_t>(w));
            continue;
        }
        const uint8_t *src = screen.slots + (y / scale) * vga::width;
        for (int x = 0; x < vga::width; x++)
            std::memset(row + x * scale, colours.y[src[x] & 15], static_cast<size_t>(scale));
    }
    for (int cy = 0; cy < h / 2; cy++) {
        uint8_t *u = planes[1] + static_cast<size_t>(cy) * strides[1];
        uint8_t *v = planes[2] + static_cast<size_t>(cy) * strides[2];
        for (int cx = 0; cx < w / 2; cx++) {
            const int a = slot(2 * cx, 2 * cy), b = slot(2 * cx + 1, 2 * cy),
                      c = slot(2 * cx, 2 * cy + 1), d = slot(2 * cx + 1, 2 * cy + 1);
            u[cx] = static_cast<uint8_t>(
                (colours.u[a] + colours.u[b] + colours.u[c] + colours.u[d] + 2) / 4);
            v[cx] = static_cast<uint8_t>(
                (colours.v[a] + colours.v[b] + colours.v[c] + colours.v[d] + 2) / 4);
        }
    }
}

} // namespace tolv::record
