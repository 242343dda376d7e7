// The one path into the capture ring: the card's sample stream, cut into DMA parts, fills
// the blocks handed over in their order and completes each with its callback.
#pragma once
#include <cstddef>
#include <cstdint>

#include "card/card.h"

namespace tolv::card::stream {

// At OpenPCMBuffering: an empty ring, DMA parts of part samples in a buffer of dma samples;
// no block completes after the stall_after-th (negative: never stalls).
void reset(int32_t dma, int32_t part, int64_t stall_after);

// Main thread. False when too many blocks are handed over already.
bool has_room();
// Queues a block of samples samples (trace number shown as #number); its sequence number,
// 1 for the first block of the run: it has completed once completed() reaches that.
uint64_t hand_over(char *block, int32_t samples, PCMCallback callback, int number);
// Until completed() reaches seq, the stream stops for good or shuts.
void wait_done(uint64_t seq);

// Delivering thread: samples as they arrive, in any amount; every whole DMA part goes on.
void deliver(const int16_t *samples, size_t n);
// Delivering thread: one DMA part's samples (at most a part) straight into the blocks.
void interrupt(const int16_t *samples, size_t n);
// The same for a part that was due at due_ns (steady clock) and comes late: a block handed
// over after that moment does not take it, just as if it had come in time.
void interrupt_at(const int16_t *samples, size_t n, int64_t due_ns);
// Samples the front block still takes; 0 when none is handed over or the stream stopped.
size_t wanted();
// Waits until the deadline (true) or the stream shuts (false).
bool wait_until_ns(int64_t steady_ns);
// The source has ended: no block completes again.
void end_of_stream();

// No delivery is under way or will begin after this returns; every waiter wakes.
void shut();

uint64_t completed();
uint64_t dropped();
bool stopped();

} // namespace tolv::card::stream
