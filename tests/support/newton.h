// Newton's iteration from 32, step by step: the magnitude the bars have always shown (the
// integer square root, or one more at 0 and at some powers one below a square). The tests'
// oracle for the analyser's faster root.
#pragma once
#include <cstdint>

namespace tolvtest {

inline int32_t newton_root(uint32_t a2) {
    int32_t root = 32, mask;
    do {
        mask = static_cast<int32_t>(a2 / static_cast<uint32_t>(root));
        root = (root + mask) / 2;
    } while (root - mask > 1 || mask - root > 1);
    return root;
}

} // namespace tolvtest
