#include "record/picture.h"

#include <cstring>

namespace tolv::record {

void capture(Screen &screen) {
    std::memcpy(screen.planes, vga::card.mem, sizeof screen.planes);
    for (int k = 0; k < 16; k++)
        vga::slot_rgb(k, screen.rgb[k]);
}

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
        const uint32_t *word = screen.planes + y * vga::row_bytes;
        for (int off = 0; off < vga::row_bytes; off++) {
            const uint32_t w = word[off];
            // Pixel 0 of a byte is its bit 7; plane p's byte lies in bits 8p..8p+7.
            for (int b = 7; b >= 0; b--) {
                const uint32_t bits = w >> b;
                const uint32_t c = colour[(bits & 1) | ((bits >> 7) & 2) | ((bits >> 14) & 4) |
                                          ((bits >> 21) & 8)];
                for (int s = 0; s < scale; s++)
                    *p++ = c;
            }
        }
        for (int s = 1; s < scale; s++)
            std::memcpy(first + static_cast<size_t>(s) * stride, first, row_bytes);
    }
}

} // namespace tolv::record
