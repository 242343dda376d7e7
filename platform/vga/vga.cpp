// VGA model: sequencer, graphics controller, DAC and the four planes.
#include "vga/adapter.h"

#include <bit>
#include <cstring>

#include "trace/trace.h"

namespace tolv::vga {

Adapter adapter;

namespace {

void write_seq(uint8_t index, uint8_t value) {
    adapter.seq[index] = value;
    switch (index) {
    case 2: // Map Mask: bits 0-3 enable writes to planes 0-3
        adapter.map_mask = expand_planes(value);
        break;
    default: // Reset, Clocking Mode, Character Map Select, Memory Mode: kept only
        break;
    }
}

void write_gc(uint8_t index, uint8_t value) {
    adapter.gc[index] = value;
    switch (index) {
    case 0: // Set/Reset: bits 0-3, the value each plane takes where Enable Set/Reset says
        adapter.set_reset = expand_planes(value);
        break;
    case 1: // Enable Set/Reset: bits 0-3, the planes that take Set/Reset
        adapter.enable_set_reset = expand_planes(value);
        break;
    case 3: // Data Rotate: bits 0-2 rotate count, bits 3-4 function (replace, AND, OR, XOR)
        adapter.rotate = value & 7;
        adapter.function = (value >> 3) & 3;
        break;
    case 4: // Read Map Select: bits 0-1, the plane that a read returns
        adapter.read_shift = static_cast<uint8_t>(8 * (value & 3));
        break;
    case 8: // Bit Mask: the bits that take new data; the others keep the latches
        adapter.bit_mask = value * 0x01010101u;
        break;
    // Colour Compare, Graphics Mode, Colour Don't Care, Miscellaneous, the unused indexes: kept
    // only. The analyser leaves the card in write mode 0 and read mode 0, the only ones it
    // draws in, so the model has no other.
    default:
        break;
    }
    adapter.direct =
        adapter.enable_set_reset == 0 && (adapter.gc[3] & 0x1F) == 0 && adapter.gc[8] == 0xFF;
}

// A colour changed: every row may show it.
void mark_all() {
    std::memset(adapter.changed, 1, sizeof adapter.changed);
}

uint8_t widen(uint8_t v) {
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

} // namespace

void reset() {
    std::memset(adapter.mem, 0, sizeof adapter.mem);
    adapter.latch = 0;
    adapter.seq_index = 0;
    const uint8_t seq[8] = {0x03, 0x01, 0x0F, 0x00, 0x06, 0, 0, 0};
    for (uint8_t i = 0; i < 8; i++)
        write_seq(i, seq[i]);
    adapter.gc_index = 0;
    const uint8_t gc[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF};
    for (uint8_t i = 0; i < 16; i++)
        write_gc(i, gc[i]);

    std::memset(adapter.dac, 0, sizeof adapter.dac);
    for (int i = 0; i < 64; i++) {
        adapter.dac[i][0] = static_cast<uint8_t>(42 * ((i >> 2) & 1) + 21 * ((i >> 5) & 1));
        adapter.dac[i][1] = static_cast<uint8_t>(42 * ((i >> 1) & 1) + 21 * ((i >> 4) & 1));
        adapter.dac[i][2] = static_cast<uint8_t>(42 * (i & 1) + 21 * ((i >> 3) & 1));
    }
    const uint8_t attribute[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    std::memcpy(adapter.attribute, attribute, sizeof attribute);
    adapter.dac_write = adapter.dac_read = 0;
    adapter.dac_phase = adapter.dac_read_phase = 0;
    mark_all();
}

void set_dac(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t *level = adapter.dac[entry];
    const uint8_t now[3] = {static_cast<uint8_t>(red & 63), static_cast<uint8_t>(green & 63),
                            static_cast<uint8_t>(blue & 63)};
    if (std::memcmp(level, now, 3) == 0) return; // the same colour again changes no row
    std::memcpy(level, now, 3);
    mark_all();
}

void palette(uint8_t rgb[16][3]) {
    for (int slot = 0; slot < 16; slot++) {
        const uint8_t *level = adapter.dac[adapter.attribute[slot]];
        for (int k = 0; k < 3; k++)
            rgb[slot][k] = widen(level[k]);
    }
}

// Byte b of plane p as eight pixels' slot bits, leftmost pixel in the lowest byte: a row is
// four look-ups and three ORs for every eight pixels.
struct PlanePixels {
    uint64_t of[4][256];
};
constexpr PlanePixels plane_pixels = [] {
    PlanePixels t{};
    for (int p = 0; p < 4; p++)
        for (int b = 0; b < 256; b++)
            for (int x = 0; x < 8; x++)
                if (b & (0x80 >> x)) t.of[p][b] |= static_cast<uint64_t>(1u << p) << (8 * x);
    return t;
}();

void row_slots(int y, uint8_t *out) {
    const uint32_t *word = adapter.mem + y * row_bytes;
    for (int i = 0; i < row_bytes; i++, out += 8) {
        const uint32_t w = word[i];
        const uint64_t eight = plane_pixels.of[0][w & 0xFF] | plane_pixels.of[1][(w >> 8) & 0xFF] |
                               plane_pixels.of[2][(w >> 16) & 0xFF] | plane_pixels.of[3][w >> 24];
        static_assert(std::endian::native == std::endian::little, "lowest byte leftmost");
        std::memcpy(out, &eight, 8);
    }
}

void slots(uint8_t *out) {
    for (int y = 0; y < height; y++)
        row_slots(y, out + y * width);
}

bool has_changed() {
    for (int y = 0; y < height; y++)
        if (adapter.changed[y]) return true;
    return false;
}

bool take_changed(bool *rows) {
    bool any = false;
    for (int y = 0; y < height; y++) {
        rows[y] = adapter.changed[y] != 0;
        any |= rows[y];
    }
    std::memset(adapter.changed, 0, sizeof adapter.changed);
    return any;
}

uint32_t general_word(uint32_t was, uint8_t value) {
    const auto &c = adapter;
    uint32_t data, mask = c.bit_mask;
    auto rotated = [&] {
        return static_cast<uint8_t>((value >> c.rotate) | (value << ((8 - c.rotate) & 7)));
    };
    data = (rotated() * 0x01010101u & ~c.enable_set_reset) | (c.set_reset & c.enable_set_reset);
    switch (c.function) {
    case 1:
        data &= c.latch;
        break;
    case 2:
        data |= c.latch;
        break;
    case 3:
        data ^= c.latch;
        break;
    default:
        break;
    }
    data = (data & mask) | (c.latch & ~mask);
    return (was & ~c.map_mask) | (data & c.map_mask);
}

// The card is in the 16-colour mode's state from the start, as after a mode set.
const bool powered_on = (reset(), true);

} // namespace tolv::vga

using tolv::vga::adapter;

void outportb(uint16_t port, uint8_t value) {
    tolv::trace::line("outportb 0x%x 0x%02x", port, value);
    switch (port) {
    case 0x3C4:
        adapter.seq_index = value & 7;
        break;
    case 0x3C5:
        tolv::vga::write_seq(adapter.seq_index, value);
        break;
    case 0x3CE:
        adapter.gc_index = value & 15;
        break;
    case 0x3CF:
        tolv::vga::write_gc(adapter.gc_index, value);
        break;
    case 0x3C7: // DAC read index
        adapter.dac_read = value;
        adapter.dac_read_phase = 0;
        break;
    case 0x3C8: // DAC write index
        adapter.dac_write = value;
        adapter.dac_phase = 0;
        break;
    case 0x3C9: { // DAC data: red, green, blue, then the next entry
        uint8_t &level = adapter.dac[adapter.dac_write][adapter.dac_phase];
        if (level != (value & 63)) {
            level = value & 63;
            tolv::vga::mark_all();
        }
        if (++adapter.dac_phase == 3) adapter.dac_phase = 0, ++adapter.dac_write;
        break;
    }
    default:
        break; // nothing else is on this card
    }
}

uint8_t inportb(uint16_t port) {
    uint8_t v;
    switch (port) {
    case 0x3C4:
        v = adapter.seq_index;
        break;
    case 0x3C5:
        v = adapter.seq[adapter.seq_index];
        break;
    case 0x3CE:
        v = adapter.gc_index;
        break;
    case 0x3CF:
        v = adapter.gc[adapter.gc_index];
        break;
    case 0x3C8:
        v = adapter.dac_write;
        break;
    case 0x3C9:
        v = adapter.dac[adapter.dac_read][adapter.dac_read_phase];
        if (++adapter.dac_read_phase == 3) adapter.dac_read_phase = 0, ++adapter.dac_read;
        break;
    default:
        v = 0xFF;
        break; // an unused port reads as a floating bus
    }
    tolv::trace::line("inportb 0x%x -> 0x%02x", port, v);
    return v;
}
