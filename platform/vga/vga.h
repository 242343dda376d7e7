// The VGA's contract: the ports and the video memory the analyser reads and writes, what the
// drawing library draws through, and what a display reads back: the pixels, the colours and
// the record of which rows changed.
#pragma once
#include <cstdint>

void outportb(uint16_t port, uint8_t value);
uint8_t inportb(uint16_t port);
// Byte reads and writes of video memory at A000h:offset, as the card does them.
inline uint8_t vga_read(uint16_t offset);
inline void vga_write(uint16_t offset, uint8_t value);

namespace tolv::vga {

constexpr int width = 640, height = 480;
constexpr int row_bytes = 80;
constexpr int plane_bytes = row_bytes * height; // 38,400 bytes shown of each plane

// Mode start: planes cleared, registers and DAC as the 16-colour mode sets them.
void reset();

// For the drawing library: sets the pixels of `bits` in the byte at `offset` to `colour`, in
// the planes the Map Mask enables; and one DAC entry, six bits a level.
inline void paint(uint16_t offset, uint8_t bits, uint8_t colour);
void set_dac(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue);

// For the displays: the colours the 16 palette slots show now, red, green, blue widened to 8
// bits; the palette slot of every pixel, row by row (width * height bytes), or of one row.
void palette(uint8_t rgb[16][3]);
void slots(uint8_t *out);
void row_slots(int y, uint8_t *out);

// The rows whose pixels or colours changed since the record was last taken: rows[y] is set
// for each (height entries), and the record starts empty again. False when none changed.
// One display takes it; a palette change counts as every row.
bool take_changed(bool *rows);
// Whether a row is marked, leaving the record as it is.
bool has_changed();

} // namespace tolv::vga

#include "vga/adapter.h"
