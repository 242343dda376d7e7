// The screen as the recorder keeps it between the frame step and the encoder, and the
// picture a video frame is made of.
#pragma once
#include <cstdint>

#include "vga/vga.h"

namespace tolv::record {

// What one frame showed: the palette slot of each pixel and the colour of each slot.
struct Screen {
    uint8_t slots[vga::width * vga::height];
    uint8_t rgb[16][3];
};

// The VGA as it is now.
void capture(Screen &screen);

// The screen as 32-bit B, G, R, 0 pixels, each scale × scale (nearest pixel), rows stride
// bytes apart: 640 · scale by 480 · scale.
void paint_bgr0(const Screen &screen, int scale, uint8_t *out, int stride);

} // namespace tolv::record
