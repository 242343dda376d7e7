// Pulled sources: the card's own thread pulls DMA parts from the source at the sampling rate;
// in fast pacing the caller pulls exactly what the handed-over blocks need, as it hands them.
#pragma once
#include <cstdint>

#include "sources/sources.h"

namespace tolv::card::pacer {
void start(const Source *source, int32_t rate, int32_t part, bool fast);
// Fast pacing, on the calling thread: parts pulled until no handed-over block wants more.
void fill(const Source *source);
// After stream::shut(): the realtime thread leaves within a second. False when it did not
// (stuck in its source, which must then be left open).
bool stop();
} // namespace tolv::card::pacer
