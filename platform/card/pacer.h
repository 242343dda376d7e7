// The card's own thread for pulled sources: it pulls DMA parts from the source at the
// sampling rate, or (fast pacing) exactly what each handed-over block needs as it comes.
#pragma once
#include <cstdint>

#include "sources/sources.h"

namespace tolv::card::pacer {
void start(const Source *source, int32_t rate, int32_t part, bool fast);
void stop(); // after stream::shut()
} // namespace tolv::card::pacer
