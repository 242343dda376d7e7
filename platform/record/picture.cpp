#include "record/picture.h"

#include <cstring>

namespace tolv::record {

void capture(Screen &screen) {
    vga::slots(screen.slots);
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

} // namespace tolv::record
