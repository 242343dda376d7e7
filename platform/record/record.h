// The recorder and the exporter: every finished frame to a video with the source's sound
// (TOLV_RECORD) and to its numbers (TOLV_EXPORT).
#pragma once
#include <cstddef>
#include <cstdint>

// One finished frame as the analyser drew it, with the settings in force.
struct RecordedFrame {
    int32_t rate;
    int16_t fftlen;
    int16_t logfreq, logamp;      // axes: 0 linear, else logarithmic
    int16_t windfunc;             // 0..6
    const char *window;           // its name
    int16_t gain;                 // dB per octave
    int32_t ref_freq;             // Hz where the tilt is 0 dB
    int16_t ys, logb, logs;       // linear scale, logarithmic base and top (tens of dB)
    const int16_t *x;             // 512 columns: the bin each shows, -1 for none
    const int16_t *lasty;         // 512 columns: the top row of each bar, 380 for none
    double (*level)(int16_t bin); // a bin's level in dB, as the cursor reads it
};

// The frame step's one call, after the bars are drawn.
void RecordFrame(const RecordedFrame *frame);

namespace tolv::record {
// At graphics mode start: reads TOLV_RECORD, TOLV_RECORD_FPS, TOLV_SCALE and TOLV_EXPORT. A
// setting that cannot be honoured ends the run: one line on stderr, exit 1.
void open();
// At graphics mode end: both files finished. False when either could not be written fully
// (said on stderr).
bool close();
// The card: every sample as it goes into a block, in block order, on the card's thread.
void audio(const int16_t *samples, size_t n);
} // namespace tolv::record
