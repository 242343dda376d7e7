// Reading PNGs back in tests: the snapshot's indexes and palette, or any PNG as RGB.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvtest {

struct IndexedPng {
    int width = 0, height = 0, bit_depth = 0;
    bool palette_type = false;                   // colour type is "palette"
    std::vector<uint8_t> index;                  // width * height, row by row
    std::vector<std::array<uint8_t, 3>> palette; // as stored
    uint8_t at(int x, int y) const { return index[static_cast<size_t>(y) * width + x]; }
};

struct RgbPng {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // 3 bytes a pixel, row by row
};

// Throw std::runtime_error naming the file when it cannot be read as asked.
IndexedPng read_indexed_png(const std::string &path);
RgbPng read_rgb_png(const std::string &path);

} // namespace tolvtest
