// The main module: program state, start-up and shutdown, the main loop, the capture
// callback and the frame step.
#include <cstdio>
#include <cstdlib>

#include "card/card.h"
#include "console/console.h"
#include "graphics/graphics.h"
#include "realfft.h"
#include "tolv.h"
#include "vga/vga.h"

namespace tolv {

// Capture parameters.
int16_t DMA = -1, IRQ = -1, DMASize = 2, DMADivisions = 2, Stereo = 0, Compression = 0,
        SampleSize = 16;

// Settings.
int16_t fftlen = 1024;
int32_t SampleRate = 44100;
int16_t logfreq = 0, logamp = 0, windfunc = 0, ys = 10, logb = 6, logs = 0;
int16_t gain = 0, gain3db = 0, deriv = 0;
int32_t ref_freq = 1000;
char *windfile = nullptr;
double alpha = 0.0;

// Colours.
rgb background = {0, 0, 20}, warn = {20, 0, 0}, graph = {30, 35, 60}, tick = {40, 40, 40},
    label = {50, 20, 45}, border = {40, 40, 40}, text = {55, 55, 25}, darkhl = {63, 63, 63},
    lighthl = {55, 55, 55};

const char *window_name[7] = {"Hamming", "Hanning", "Blackman",   "Gaussian",
                              "Welch",   "Parzen",  "Rectangular"};
// clang-format off
const int16_t ln[32] = {-10000, -4096, -3072, -2473, -2048, -1718, -1449, -1221,
                        -1024,  -850,  -694,  -554,  -425,  -307,  -197,  -95,
                        0,      90,    174,   254,   330,   402,   470,   536,
                        599,    659,   717,   773,   827,   879,   929,   977};
// clang-format on

// Capture ring.
int16_t *buffer[2] = {nullptr, nullptr};
std::atomic<int16_t> flag[2] = {0, 0};
int16_t queue_buffer = 0;
std::atomic<int16_t> record_buffer = 0;
int16_t process_buffer = 0;

int16_t *fftdata = nullptr, *wind = nullptr;

int16_t x[512];
int16_t ybase[512];
uint16_t yscale[512];
int16_t shift = 0;
int16_t lasty[512];

double amp = 0.0, db = 0.0, phase = 0.0;

static int16_t advance(int16_t k) {
    return k + 1 == 2 ? 0 : k + 1;
}

// Interrupt time: mark the block and move on; nothing else may be touched here.
void callback1(char *, int32_t) {
    int16_t k = record_buffer.load(std::memory_order_relaxed);
    flag[k].store(1, std::memory_order_release);
    record_buffer.store(advance(k), std::memory_order_release);
}

// Mixer levels read at start-up; module-wide because a refused hand-over in the frame step
// must put them back too.
static int16_t LeftChannel, RightChannel;

// The first recording or a later hand-over was refused: give everything back and stop.
static void recording_failed() {
    ClosePCMBuffering();
    cMVSetMixerFunction(LeftChannel, 0, 6);
    cMVSetMixerFunction(RightChannel, 0, 13);
    closegraph();
    puts("Error recording block.");
    exit(1);
}

// Level of a power in log units, 1024 * log2(a2): 1024 per halving down to the five leading
// bits, then the table. A power of 0 reads 4096 + ln[0]. The halvings are counted at once:
// they are the bits above the leading five.
int32_t power_level(uint32_t a2) {
    if (a2 < 32) return 4096 + ln[a2];
    const int32_t halvings = 27 - __builtin_clz(a2);
    return 4096 + 1024 * halvings + ln[a2 >> halvings];
}

// Integer square root of a power (or one more) by Newton's iteration from a fixed start;
// at most 14 divisions over the whole range.
int32_t power_magnitude(uint32_t a2) {
    int32_t root = 32, mask;
    do {
        mask = static_cast<int32_t>(a2 / static_cast<uint32_t>(root));
        root = (root + mask) / 2;
    } while (root - mask > 1 || mask - root > 1);
    return root;
}

// Step 1: pre-filter, window and clipping test in one pass over the block into fftdata.
// Returns 1 when a raw sample is at full scale.
int16_t window_block(const int16_t *p2) {
    const int16_t *p3 = wind;
    int16_t *p1 = fftdata;
    int16_t clip = 0;
    int32_t last = p2[0], back1 = p2[0], back2 = p2[0];

    for (int16_t n = 0; n < fftlen; n++) {
        int32_t s = p2[n];
        if (s == 32767 || s == -32768) clip = 1;
        int32_t d;
        if (deriv == 0) {
            d = s;
        } else if (deriv == 1) {
            d = s - last;
            last = s;
        } else {
            d = s - 2 * back1 + back2;
            back2 = back1;
            back1 = s;
        }
        // Only the low 16 bits are kept; a wider product gives the same ones without overflow.
        p1[n] = static_cast<int16_t>((static_cast<int64_t>(d) * p3[n]) >> 15);
    }
    return clip;
}

// Step 5: each column's bar from its bin, redrawn in place: only the rows between the old
// top and the new one are touched, one read-modify-write of plane 0 per row.
void draw_bars() {
    int16_t y = 380;
    for (int16_t i = 0; i < 512; i++) {
        const int16_t c = 64 + i;
        if (x[i] != -1) {
            const int16_t bri = BitReversed[x[i]];
            const int32_t re = fftdata[bri], im = fftdata[bri + 1];
            const uint32_t a2 = static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im);
            int32_t root;
            if (logamp) {
                root = power_level(a2) - ybase[i];
                if (root < 0) root = 0;
            } else {
                root = power_magnitude(a2);
            }
            const uint32_t h = shift >= 32 ? 0 : (static_cast<uint32_t>(root) * yscale[i]) >> shift;
            const int64_t top = 380 - static_cast<int64_t>(h);
            y = top < 100 ? 100 : static_cast<int16_t>(top);
        }

        const int16_t old = lasty[i];
        const uint8_t bit = 0x80 >> (c % 8);
        if (old < y) {
            const uint16_t endbase = y * 80;
            for (uint16_t base = old * 80 + c / 8; base < endbase; base += 80)
                vga_write(base, vga_read(base) & ~bit);
        } else {
            const uint16_t endbase = old * 80 + 80;
            for (uint16_t base = y * 80 + c / 8; base < endbase; base += 80)
                vga_write(base, vga_read(base) | bit);
        }
        lasty[i] = y;
    }
}

// One complete block to 512 bars. The next block is handed over before the transform, so
// recording overlaps the transform and the drawing.
void frame_step() {
    const int16_t clip = window_block(buffer[process_buffer]);

    if (clip)
        setrgbpalette(0, warn.red, warn.green, warn.blue);
    else
        setrgbpalette(0, background.red, background.green, background.blue);

    flag[process_buffer].store(0, std::memory_order_release);
    process_buffer = advance(process_buffer);
    if (QueueThisBlock((char *)buffer[queue_buffer], 2L * fftlen, callback1) != 0)
        recording_failed();
    queue_buffer = advance(queue_buffer);

    realfft(fftdata);
    draw_bars();
}

} // namespace tolv

using namespace tolv;

int main(int argc, char **argv) {
    int16_t gdriver = 9, gmode = 2;

    parse_ini_file();
    parse_command(argc, argv);
    setup_buffers(fftlen);
    compute_window_function();
    setup_xscale();
    if (logamp)
        setup_logscales();
    else
        setup_linscales();
    InitializeFFT(fftlen);

    initgraph(&gdriver, &gmode, "/usr/share/tolv/drivers");
    setrgbpalette(0, background.red, background.green, background.blue);
    setrgbpalette(2, label.red, label.green, label.blue);
    setrgbpalette(3, border.red, border.green, border.blue);
    setrgbpalette(4, text.red, text.green, text.blue);
    setrgbpalette(1, graph.red, graph.green, graph.blue);
    setrgbpalette(7, darkhl.red, darkhl.green, darkhl.blue);
    setrgbpalette(5, lighthl.red, lighthl.green, lighthl.blue);
    setlinestyle(0, 0, 1);
    setcolor(3);
    rectangle(62, 98, 577, 382);

    update_header();
    frequency_scale();
    amplitude_scale();

    MVInitMixerCode(0L);
    LeftChannel = cMVGetMixerFunction(0, 6);
    RightChannel = cMVGetMixerFunction(0, 13);
    cMVSetMixerFunction(0, 0, 6);
    cMVSetMixerFunction(0, 0, 13);

    setup_vga();

    int status = 0;
    if (OpenPCMBuffering(DMA, IRQ, DMASize, DMADivisions) != 0) {
        puts("Error trying to open PCM buffering.");
        status = 1;
    } else if (PCMState(SampleRate, Stereo, Compression, SampleSize) != 0) {
        puts("Error setting sample rate.");
        status = 1;
    } else {
        if (RecordThisBlock((char *)buffer[queue_buffer], 2L * fftlen, callback1) == 0)
            recording_failed();
        queue_buffer = advance(queue_buffer);

        for (;;) {
            if (kbhit()) {
                if (!process_input()) break;
            }
            while (!flag[process_buffer].load(std::memory_order_acquire) && !kbhit()) {
            }
            if (kbhit()) continue;
            frame_step();
        }
    }

    ClosePCMBuffering();
    cMVSetMixerFunction(LeftChannel, 0, 6);
    cMVSetMixerFunction(RightChannel, 0, 13);
    closegraph();
    return status;
}
