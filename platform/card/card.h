// The sound card library: PCM buffering and the mixer, as the analyser calls them.
#pragma once
#include <chrono>
#include <cstdint>

typedef void (*PCMCallback)(char *block, int32_t bytes);

int16_t OpenPCMBuffering(int16_t dma, int16_t irq, int16_t dmasize, int16_t divisions);
int16_t PCMState(int32_t rate, int16_t stereo, int16_t compression, int16_t samplesize);
int16_t RecordThisBlock(char *block, int32_t bytes, PCMCallback callback); // non-zero: started
int16_t QueueThisBlock(char *block, int32_t bytes, PCMCallback callback);  // 0: accepted
void ClosePCMBuffering();

int16_t MVInitMixerCode(int32_t address);
int16_t cMVGetMixerFunction(int16_t mixer, int16_t channel);
int16_t cMVSetMixerFunction(int16_t level, int16_t mixer, int16_t channel);

// For the console: how far the card has got, so key script waits count blocks.
namespace tolv::card {
uint64_t blocks_completed(); // callbacks made so far
bool stopped_for_good();     // no block will ever complete again
bool idle();                 // no block is handed over: none completes until one is
bool fast_paced();           // TOLV_PACE=fast: each block completes as it is handed over
double source_seconds();     // how long the source plays; 0 when no end is known
// A generator's realtime pace is kept on the caller's thread, which calls this wherever it
// waits: the blocks due by now complete (their callbacks made), and the moment the next part is
// due comes back; time_point::max() when nothing is paced here.
std::chrono::steady_clock::time_point pump();
} // namespace tolv::card
