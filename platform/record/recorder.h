// The video recorder: the frame step hands it screens, the card the samples; its own thread
// encodes both. Output frame n (at n / fps seconds) shows the latest block drawn by then.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "record/video.h"

namespace tolv::record::recorder {

// Ready to take frames and samples; the file is made at the first frame.
void start(const std::string &path, Container container, int scale, int fps);
bool running();

// Main thread: block `block` (fftlen samples at rate) is drawn on the screen.
void frame(int64_t block, int32_t rate, int16_t fftlen);
// The card's thread: samples as they go into blocks.
void sound(const int16_t *samples, size_t n);

// Everything encoded and the file closed; false when it could not be written fully (said on
// stderr). The thread has left when this returns.
bool finish();

// The output frames that show block k: [first_frame(k), first_frame(k + 1)).
int64_t first_frame(int64_t block, int16_t fftlen, int32_t rate, int fps);

} // namespace tolv::record::recorder
