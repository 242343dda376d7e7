// Pulled sources: the card's own thread pulls DMA parts from the source at the sampling rate,
// or for a computed source the caller's thread as it waits; in fast pacing the caller pulls
// exactly what the handed-over blocks need, as it hands them.
#pragma once
#include <cstdint>

#include "sources/sources.h"

namespace tolv::card::pacer {
void start(const Source *source, int32_t rate, int32_t part, bool fast);
// Fast pacing, on the calling thread: parts pulled until no handed-over block wants more.
void fill(const Source *source);
// Realtime pacing of a computed source, on the calling thread: the parts due by now handed
// on; returns when the next one is due (steady clock, ns), INT64_MAX for never.
int64_t catch_up();
// After stream::shut(): the realtime thread leaves within a second. False when it did not
// (stuck in its source, which must then be left open).
bool stop();
} // namespace tolv::card::pacer
