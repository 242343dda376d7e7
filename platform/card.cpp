// Card library (placeholder until the sources land).
#include "card.h"

int16_t OpenPCMBuffering(int16_t, int16_t, int16_t, int16_t) { return 1; }
int16_t PCMState(int32_t, int16_t, int16_t, int16_t) { return 1; }
int16_t RecordThisBlock(char *, int32_t, PCMCallback) { return 0; }
int16_t QueueThisBlock(char *, int32_t, PCMCallback) { return 1; }
void ClosePCMBuffering() {}
int16_t MVInitMixerCode(int32_t) { return 0; }
int16_t cMVGetMixerFunction(int16_t, int16_t) { return 0; }
int16_t cMVSetMixerFunction(int16_t, int16_t, int16_t) { return 0; }

namespace tolv::card {
uint64_t blocks_completed() { return 0; }
bool stopped_for_good() { return true; }
} // namespace tolv::card
