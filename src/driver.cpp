// The main module: program state, start-up and shutdown, the main loop, the capture
// callback and the frame step.
#include <cstdio>
#include <cstdlib>

#include "card.h"
#include "console.h"
#include "graphics.h"
#include "realfft.h"
#include "tolv.h"
#include "vga.h"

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
const int16_t ln[32] = {-10000, -4096, -3072, -2473, -2048, -1718, -1449, -1221,
                        -1024,  -850,  -694,  -554,  -425,  -307,  -197,  -95,
                        0,      90,    174,   254,   330,   402,   470,   536,
                        599,    659,   717,   773,   827,   879,   929,   977};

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

static int16_t advance(int16_t k) { return k + 1 == 2 ? 0 : k + 1; }

// Interrupt time: mark the block and move on; nothing else may be touched here.
void callback1(char *, int32_t) {
    int16_t k = record_buffer.load(std::memory_order_relaxed);
    flag[k].store(1, std::memory_order_release);
    record_buffer.store(advance(k), std::memory_order_release);
}

void frame_step() {}

} // namespace tolv

using namespace tolv;

int main(int argc, char **argv) {
    int16_t gdriver = 9, gmode = 2;
    int16_t LeftChannel, RightChannel;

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

    initgraph(&gdriver, &gmode, "/usr/share/tolv/bgi");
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
        if (RecordThisBlock((char *)buffer[queue_buffer], 2L * fftlen, callback1) == 0) {
            ClosePCMBuffering();
            cMVSetMixerFunction(LeftChannel, 0, 6);
            cMVSetMixerFunction(RightChannel, 0, 13);
            closegraph();
            puts("Error recording block.");
            exit(1);
        }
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
