// The screen as the recorder keeps it between the frame step and the encoder, and the
// picture a video frame is made of (in the encoder's module: nothing here calls the VGA).
#pragma once
#include <cstdint>

#include "vga/vga.h"

namespace tolv::record {

// What one frame showed: the palette slot of each pixel and the colour of each slot.
struct Screen {
    uint8_t slots[vga::width * vga::height];
    uint8_t rgb[16][3];
};

// The screen as 32-bit B, G, R, 0 pixels, each scale × scale (nearest pixel), rows stride
// bytes apart: 640 · scale by 480 · scale.
void paint_bgr0(const Screen &screen, int scale, uint8_t *out, int stride);

// What each palette slot is in Y'CbCr.
struct Colours {
    uint8_t y[16], u[16], v[16];
};

// The same picture as planar 4:2:0: a pixel's Y from its slot, each 2 × 2 block's chroma the
// mean of its four pixels' (one pixel's own at even scales).
void paint_yuv420p(const Screen &screen, int scale, const Colours &colours,
                   uint8_t *const planes[3], const int strides[3]);

} // namespace tolv::record
