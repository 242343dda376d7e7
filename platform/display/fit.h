// The screen shrunk into a smaller space: the largest picture of its proportions within it.
#pragma once
#include <algorithm>

#include "vga/vga.h"

namespace tolv::display {

struct Fit {
    int w = 0, h = 0;
};

// Within w x h, aspect kept, never larger than the screen itself; 0 x 0 when nothing fits.
inline Fit fit_within(int w, int h) {
    w = std::clamp(w, 0, vga::width);
    h = std::clamp(h, 0, vga::height);
    if (w * vga::height > h * vga::width)
        w = h * vga::width / vga::height;
    else
        h = w * vga::height / vga::width;
    return w > 0 && h > 0 ? Fit{w, h} : Fit{};
}

} // namespace tolv::display
