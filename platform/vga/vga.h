// The VGA: ports 3C4h/3C5h (sequencer) and 3CEh/3CFh (graphics controller), four planes.
#pragma once
#include <cstdint>

void outportb(uint16_t port, uint8_t value);
uint8_t inportb(uint16_t port);

namespace tolv::vga {

constexpr int width = 640, height = 480;
constexpr int row_bytes = 80;
constexpr int plane_bytes = row_bytes * height; // 38,400 bytes shown of each plane

// Video memory and the registers, as one card. A word of `mem` holds the byte at one offset of
// all four planes, plane p in bits 8p..8p+7, so the latches and every mask are one 32-bit word.
// The card has 64 KiB a plane: any 16-bit offset is memory, only the first plane_bytes are shown.
struct Card {
    uint32_t mem[65536];
    uint32_t latch;

    uint8_t seq_index, seq[8];
    uint8_t gc_index, gc[16];

    // Derived when a register is written, so a byte access is a handful of mask operations.
    uint32_t map_mask;  // Map Mask, one byte of 0xFF per enabled plane
    uint32_t bit_mask;  // Bit Mask repeated in all four bytes
    uint32_t set_reset; // Set/Reset, 0xFF per plane whose bit is set
    uint32_t esr;       // Enable Set/Reset, 0xFF per plane
    uint8_t rotate;     // Data Rotate count, 0..7
    uint8_t function;   // 0 replace, 1 AND, 2 OR, 3 XOR with the latches
    uint8_t read_shift; // 8 * Read Map Select
    uint8_t write_mode; // Graphics Mode bits 0-1
    bool read_compare;  // Graphics Mode bit 3: colour compare reads
    bool plain; // write mode 0 without set/reset, rotation, function or bit mask: data as is
    uint32_t cmp, dont_care; // Colour Compare / Colour Don't Care, expanded like set_reset

    uint8_t dac[256][3];   // 6-bit levels
    uint8_t attribute[16]; // palette slot -> DAC entry
    uint8_t dac_write, dac_read, dac_phase, dac_read_phase;

    bool dirty; // the picture changed since the display last looked
};

extern Card card;

// Mode start: planes cleared, registers and DAC as the 16-colour mode sets them.
void reset();

// Expands the low four bits of v to 0xFF per plane.
inline uint32_t expand_planes(uint32_t v) {
    return ((v & 1) ? 0xFFu : 0) | ((v & 2) ? 0xFF00u : 0) | ((v & 4) ? 0xFF0000u : 0) |
           ((v & 8) ? 0xFF000000u : 0);
}

// The colour that palette slot k shows now, widened to 8 bits a component.
void slot_rgb(int slot, uint8_t rgb[3]);

// The palette slot of every pixel of the screen, row by row (width * height bytes).
void slots(uint8_t *out);

} // namespace tolv::vga

// Byte reads and writes of video memory at A000h:offset, as the card would do them.
[[gnu::always_inline]] inline uint8_t vga_read(uint16_t offset) {
    auto &c = tolv::vga::card;
    c.latch = c.mem[offset];
    if (!c.read_compare) return static_cast<uint8_t>(c.latch >> c.read_shift);
    // Colour compare: a bit is 1 where the pixel's planes match Colour Compare (don't-care planes
    // always match).
    uint32_t diff = (c.latch ^ c.cmp) & c.dont_care;
    return static_cast<uint8_t>(~(diff | diff >> 8 | diff >> 16 | diff >> 24));
}

namespace tolv::vga {
// Write modes 1-3 and write mode 0 with set/reset, rotation, a logical function or a bit mask.
void write_general(uint16_t offset, uint8_t value);
} // namespace tolv::vga

// The bar state (write mode 0, nothing but the Map Mask in the way) is the hot path.
[[gnu::always_inline]] inline void vga_write(uint16_t offset, uint8_t value) {
    auto &c = tolv::vga::card;
    if (c.plain) [[likely]] {
        c.mem[offset] = (c.mem[offset] & ~c.map_mask) | (value * 0x01010101u & c.map_mask);
        c.dirty = true;
        return;
    }
    tolv::vga::write_general(offset, value);
}
