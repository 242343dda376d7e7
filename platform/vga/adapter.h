// The modelled card itself, for the VGA room, its hot-path inlines and tests that look at the
// planes; everyone else goes through vga.h.
#pragma once
#include <cstdint>

#include "vga/vga.h"

namespace tolv::vga {

// Rows a 16-bit offset can reach: memory past the shown rows has rows of its own in the
// record, so a write needs no bounds test; nobody reads them.
constexpr int addressable_rows = 65536 / row_bytes + 1;

// Video memory and the registers, as one card. A word of `mem` holds the byte at one offset of
// all four planes, plane p in bits 8p..8p+7, so the latches and every mask are one 32-bit word.
// The card has 64 KiB a plane: any 16-bit offset is memory, only the first plane_bytes are shown.
struct Adapter {
    uint32_t mem[65536];
    uint32_t latch;

    uint8_t seq_index, seq[8];
    uint8_t gc_index, gc[16];

    // Derived when a register is written, so a byte access is a handful of mask operations.
    uint32_t map_mask;         // Map Mask, one byte of 0xFF per enabled plane
    uint32_t bit_mask;         // Bit Mask repeated in all four bytes
    uint32_t set_reset;        // Set/Reset, 0xFF per plane whose bit is set
    uint32_t enable_set_reset; // Enable Set/Reset, 0xFF per plane
    uint8_t rotate;            // Data Rotate count, 0..7
    uint8_t function;          // 0 replace, 1 AND, 2 OR, 3 XOR with the latches
    uint8_t read_shift;        // 8 * Read Map Select
    // No set/reset, rotation, function or bit mask: the data goes in as is.
    bool direct;

    uint8_t dac[256][3];   // 6-bit levels
    uint8_t attribute[16]; // palette slot -> DAC entry
    uint8_t dac_write, dac_read, dac_phase, dac_read_phase;

    uint8_t changed[addressable_rows]; // 1: the row changed since the display took the record
};

extern Adapter adapter;

// Expands the low four bits of v to 0xFF per plane.
inline uint32_t expand_planes(uint32_t v) {
    return ((v & 1) ? 0xFFu : 0) | ((v & 2) ? 0xFF00u : 0) | ((v & 4) ? 0xFF0000u : 0) |
           ((v & 8) ? 0xFF000000u : 0);
}

inline void mark_row(uint16_t offset) {
    adapter.changed[offset / row_bytes] = 1;
}

// The word at an offset after a byte write with set/reset, rotation, a logical function or a
// bit mask. It only reads the card, so a loop of writes keeps the registers in hand and tests
// them once.
[[gnu::pure]] uint32_t general_word(uint32_t was, uint8_t value);

[[gnu::always_inline]] inline void paint(uint16_t offset, uint8_t bits, uint8_t colour) {
    auto &c = adapter;
    const uint32_t m = (bits * 0x01010101u) & c.map_mask, was = c.mem[offset];
    const uint32_t now = (was & ~m) | (expand_planes(colour) & m);
    if (now == was) return;
    c.mem[offset] = now;
    mark_row(offset);
}

} // namespace tolv::vga

[[gnu::always_inline]] inline uint8_t vga_read(uint16_t offset) {
    auto &c = tolv::vga::adapter;
    c.latch = c.mem[offset];
    return static_cast<uint8_t>(c.latch >> c.read_shift);
}

// The bar state (nothing but the Map Mask in the way) is the hot path. A write
// that leaves the word as it was marks no row.
[[gnu::always_inline]] inline void vga_write(uint16_t offset, uint8_t value) {
    auto &c = tolv::vga::adapter;
    const uint32_t was = c.mem[offset];
    const uint32_t now = c.direct ? (was & ~c.map_mask) | (value * 0x01010101u & c.map_mask)
                                  : tolv::vga::general_word(was, value);
    if (now == was) return;
    c.mem[offset] = now;
    tolv::vga::mark_row(offset);
}
