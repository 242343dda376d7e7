// The main module: program state, start-up and shutdown, the main loop, the capture
// callback and the frame step.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card/card.h"
#include "console/console.h"
#include "graphics/graphics.h"
#include "realfft.h"
#include "record/record.h"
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

void set_slot(int16_t slot, const rgb &colour) {
    setrgbpalette(slot, colour.red, colour.green, colour.blue);
}

// The mixer levels the analyser silences while it runs: mixer 0, one channel each side.
enum : int16_t { MIXER = 0, LEFT_LEVEL = 6, RIGHT_LEVEL = 13 };

// Mixer levels read at start-up; module-wide because a refused hand-over in the frame step
// must put them back too.
static int16_t LeftChannel, RightChannel;

static void silence_mixer() {
    MVInitMixerCode(0L);
    LeftChannel = cMVGetMixerFunction(MIXER, LEFT_LEVEL);
    RightChannel = cMVGetMixerFunction(MIXER, RIGHT_LEVEL);
    cMVSetMixerFunction(0, MIXER, LEFT_LEVEL);
    cMVSetMixerFunction(0, MIXER, RIGHT_LEVEL);
}

// Everything given back, on every way out: the card, the mixer levels, the text screen.
static void shut_down() {
    ClosePCMBuffering();
    cMVSetMixerFunction(LeftChannel, MIXER, LEFT_LEVEL);
    cMVSetMixerFunction(RightChannel, MIXER, RIGHT_LEVEL);
    closegraph();
}

// The first recording or a later hand-over was refused: give everything back and stop.
static void recording_failed() {
    shut_down();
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

// Newton's iteration from 32, the magnitude the bars have always shown: the integer square
// root, or one more at 0 and at some powers one below a square.
static constexpr int32_t newton_root(uint32_t a2) {
    int32_t root = 32, mask;
    do {
        mask = static_cast<int32_t>(a2 / static_cast<uint32_t>(root));
        root = (root + mask) / 2;
    } while (root - mask > 1 || mask - root > 1);
    return root;
}

// The iteration's own result for every power below 4096, where most bins of a quiet signal lie.
static constexpr int16_t small_powers = 4096;
struct SmallRoots {
    uint8_t root[small_powers];
};
static constexpr SmallRoots small_roots = [] {
    SmallRoots t{};
    for (uint32_t a2 = 0; a2 < small_powers; a2++)
        t.root[a2] = static_cast<uint8_t>(newton_root(a2));
    return t;
}();

// floor(65536 * sqrt(t)) for t = 0 .. 256: the chords between them put a root within one.
struct RootChords {
    uint32_t at[257];
};
static constexpr RootChords root_chords = [] {
    RootChords t{};
    for (uint32_t k = 0; k <= 256; k++) {
        const uint64_t v = static_cast<uint64_t>(k) << 32;
        uint64_t r = 0;
        for (uint64_t bit = 1ull << 31; bit; bit >>= 1)
            if ((r + bit) * (r + bit) <= v) r += bit;
        t.at[k] = static_cast<uint32_t>(r);
    }
    return t;
}();

// The same result as newton_root for every power 0 .. 2^31, without a division: the exact
// root from the chord through the power's seven or eight leading bits, one step of correction,
// and the iteration itself only where the power is one below a square.
static inline int32_t magnitude(uint32_t a2) {
    if (a2 < static_cast<uint32_t>(small_powers)) return small_roots.root[a2];
    const int32_t s = (25 - __builtin_clz(a2)) & ~1; // even, leaves 64 .. 255 above it
    const uint32_t t = a2 >> s, below = a2 & ((1u << s) - 1);
    const uint64_t chord =
        (static_cast<uint64_t>(root_chords.at[t]) << (s / 2)) +
        ((static_cast<uint64_t>(root_chords.at[t + 1] - root_chords.at[t]) * below) >> (s / 2));
    uint32_t root = static_cast<uint32_t>(chord >> 16);
    uint32_t sq = root * root;
    if (sq > a2) {
        root--;
        sq -= 2 * root + 1;
    } else if (sq + 2 * root + 1 <= a2) {
        sq += 2 * root + 1;
        root++;
    }
    if (a2 - sq == 2 * root) [[unlikely]]
        return newton_root(a2);
    return static_cast<int32_t>(root);
}

int32_t power_magnitude(uint32_t a2) {
    return magnitude(a2);
}

// The window's product of a sample, (s * w) >> 15 in 16 bits: bits 15..30 of the product, put
// together from its high and low halves so that the vectoriser keeps 16-bit lanes throughout.
static inline int16_t windowed(int16_t s, int16_t w) {
    const uint16_t hi = static_cast<uint16_t>((static_cast<int32_t>(s) * w) >> 16);
    const uint16_t lo = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(s)) *
                                              static_cast<uint16_t>(w));
    return static_cast<int16_t>(static_cast<uint16_t>((hi << 1) | (lo >> 15)));
}

// Pre-filter, window and clipping test of the block into fftdata. Returns 1 when a raw sample
// is at full scale: the block's largest and smallest samples tell. Each filter has a loop of its
// own, which the compiler vectorises; the products are taken modulo 2^32, which keeps the 16
// bits that stay exact.
int16_t window_block(const int16_t *p2) {
    const int16_t *p3 = wind;
    int16_t *p1 = fftdata;
    const int16_t n_end = fftlen;
    int16_t high = 0, low = 0;

    if (deriv == 0) {
        for (int16_t n = 0; n < n_end; n++) {
            high = p2[n] > high ? p2[n] : high;
            low = p2[n] < low ? p2[n] : low;
            p1[n] = windowed(p2[n], p3[n]);
        }
        return high == 32767 || low == -32768;
    }

    for (int16_t n = 0; n < n_end; n++) {
        high = p2[n] > high ? p2[n] : high;
        low = p2[n] < low ? p2[n] : low;
    }
    const int16_t full = high == 32767 || low == -32768;
    if (deriv == 1) {
        p1[0] = 0;
        for (int16_t n = 1; n < n_end; n++) {
            const uint32_t d = static_cast<uint32_t>(static_cast<int32_t>(p2[n]) - p2[n - 1]);
            p1[n] = static_cast<int16_t>((d * static_cast<uint32_t>(p3[n])) >> 15);
        }
    } else {
        p1[0] = 0;
        if (n_end > 1)
            p1[1] =
                static_cast<int16_t>((static_cast<uint32_t>(static_cast<int32_t>(p2[1]) - p2[0]) *
                                      static_cast<uint32_t>(p3[1])) >>
                                     15);
        for (int16_t n = 2; n < n_end; n++) {
            const uint32_t d =
                static_cast<uint32_t>(static_cast<int32_t>(p2[n]) - 2 * p2[n - 1] + p2[n - 2]);
            p1[n] = static_cast<int16_t>((d * static_cast<uint32_t>(p3[n])) >> 15);
        }
    }
    return full;
}

// Each column's bar from its bin, redrawn in place: in each column only the rows between
// the old top and the new one change. The tops come first; then the eight columns of each byte
// are redrawn together, one read-modify-write of plane 0 per row of their spans, so a byte is
// read and written once a row however many of its columns move there.
static int16_t top[512];
static uint8_t edge[481], rise[481]; // per row: columns whose span starts or ends, whose top is

// A column's top from its height in rows above the base line, held at the top of the graph;
// the height from the level above the column's base line or from the magnitude, by its scale.
static inline int16_t top_of(uint32_t root, uint16_t scale, int16_t sh) {
    const uint32_t h = (root * scale) >> sh;
    return h >= 280 ? 100 : static_cast<int16_t>(380 - h);
}

static inline int16_t level_top(uint32_t a2, int16_t i, int16_t sh) {
    int32_t level = power_level(a2) - ybase[i];
    if (level < 0) level = 0;
    return top_of(static_cast<uint32_t>(level), yscale[i], sh);
}

static inline int16_t magnitude_top(uint32_t a2, int16_t i, int16_t sh) {
    return top_of(static_cast<uint32_t>(magnitude(a2)), yscale[i], sh);
}

// What the tops depend on besides the transform, as the last frame found it, and what that gives
// each column: the pair it reads in fftdata (-1: it repeats the column to its left) and the least
// power that lifts its bar off the base line, 2^31 + 1 where none does (heights never fall as the
// power grows, on either axis). Made again whenever one of them differs; on a steady signal most
// columns then cost a load and a compare.
static struct {
    int16_t x[512];
    uint16_t yscale[512];
    int16_t ybase[512];
    int16_t shift, logamp, points;
    const int16_t *bit_reversed;
} tables_from;
static bool tables_made = false;
static int16_t pair_at[512];
static uint32_t lifting[512];

static bool tables_current() {
    return tables_made && tables_from.shift == shift && tables_from.logamp == logamp &&
           tables_from.points == Points && tables_from.bit_reversed == BitReversed &&
           memcmp(tables_from.x, x, sizeof x) == 0 &&
           memcmp(tables_from.yscale, yscale, sizeof yscale) == 0 &&
           (!logamp || memcmp(tables_from.ybase, ybase, sizeof ybase) == 0);
}

// Only for a shift below 32.
static void make_tables() {
    memcpy(tables_from.x, x, sizeof x);
    memcpy(tables_from.yscale, yscale, sizeof yscale);
    memcpy(tables_from.ybase, ybase, sizeof ybase);
    tables_from.shift = shift;
    tables_from.logamp = logamp;
    tables_from.points = Points;
    tables_from.bit_reversed = BitReversed;
    tables_made = true;
    for (int16_t i = 0; i < 512; i++) {
        pair_at[i] = x[i] == -1 ? -1 : BitReversed[x[i]];
        uint32_t low = 0, high = (1u << 31) + 1; // the least power whose top is above 380
        while (low < high) {
            const uint32_t mid = low + (high - low) / 2;
            const int16_t t = logamp ? level_top(mid, i, shift) : magnitude_top(mid, i, shift);
            if (t < 380)
                high = mid;
            else
                low = mid + 1;
        }
        lifting[i] = low;
    }
}

void draw_bars() {
    int16_t y = 380;
    const int16_t sh = shift;
    // The test of the shift taken out of the loop.
    if (sh >= 32) {
        for (int16_t i = 0; i < 512; i++)
            top[i] = 380;
    } else {
        if (!tables_current()) make_tables();
        // -O3 splits the loop on the axis, which nothing in it changes.
        for (int16_t i = 0; i < 512; i++) {
            const int16_t at = pair_at[i];
            if (at != -1) {
                const int32_t re = fftdata[at], im = fftdata[at + 1];
                const uint32_t a2 = static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im);
                y = a2 < lifting[i] ? 380
                    : logamp        ? level_top(a2, i, sh)
                                    : magnitude_top(a2, i, sh);
            }
            top[i] = y;
        }
    }

    for (int16_t k = 0; k < 64; k++) {
        // A shorter bar clears rows old .. y - 1, a taller one (or the same) sets rows y .. old.
        // Eight bars that keep one common height only set their top row again.
        uint64_t olds[2], nows[2];
        memcpy(olds, lasty + 8 * k, sizeof olds);
        memcpy(nows, top + 8 * k, sizeof nows);
        const uint64_t same = static_cast<uint16_t>(lasty[8 * k]) * 0x0001000100010001ull;
        if (((olds[0] ^ same) | (olds[1] ^ same) | (nows[0] ^ same) | (nows[1] ^ same)) == 0) {
            const uint16_t base = lasty[8 * k] * 80 + 8 + k;
            vga_write(base, vga_read(base) | 0xFF);
            continue;
        }
        int16_t from = 480, to = 0;
        for (int16_t j = 0; j < 8; j++) {
            const int16_t i = 8 * k + j, old = lasty[i], now = top[i];
            const uint8_t bit = 0x80 >> j; // column 64 + i: byte 8 + k, since 64 is 8 bytes
            const int16_t lo = old < now ? old : now, hi = old < now ? now : old + 1;
            edge[lo] ^= bit;
            edge[hi] ^= bit;
            rise[now] |= bit;
            if (lo < from) from = lo;
            if (hi > to) to = hi;
            lasty[i] = now;
        }
        uint8_t inside = 0, set = 0;
        uint16_t base = from * 80 + 8 + k;
        for (int16_t r = from; r < to; r++, base += 80) {
            inside ^= edge[r];
            set |= rise[r];
            edge[r] = rise[r] = 0;
            vga_write(base, (vga_read(base) & ~inside) | (set & inside));
        }
        edge[to] = rise[to] = 0;
    }
}

// One complete block to 512 bars. The next block is handed over before the transform, so
// recording overlaps the transform and the drawing.
void frame_step() {
    const int16_t clip = window_block(buffer[process_buffer]);

    if (clip)
        set_slot(SLOT_BACKGROUND, warn);
    else
        set_slot(SLOT_BACKGROUND, background);

    flag[process_buffer].store(0, std::memory_order_release);
    process_buffer = advance(process_buffer);
    if (QueueThisBlock((char *)buffer[queue_buffer], 2L * fftlen, callback1) != 0)
        recording_failed();
    queue_buffer = advance(queue_buffer);

    realfft(fftdata);
    draw_bars();

    RecordedFrame shown = {SampleRate, fftlen,   logfreq, logamp, windfunc, window_name[windfunc],
                           gain,       ref_freq, ys,      logb,   logs,     x,
                           lasty,      bin_level};
    RecordFrame(&shown);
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
    setup_scales();
    InitializeFFT(fftlen);

    initgraph(&gdriver, &gmode, "/usr/share/tolv/drivers");
    set_slot(SLOT_BACKGROUND, background);
    set_slot(SLOT_LABEL, label);
    set_slot(SLOT_BORDER, border);
    set_slot(SLOT_TEXT, text);
    set_slot(SLOT_GRAPH, graph);
    set_slot(SLOT_DARKHL, darkhl);
    set_slot(SLOT_LIGHTHL, lighthl);
    setlinestyle(0, 0, 1);
    setcolor(SLOT_BORDER);
    rectangle(62, 98, 577, 382);

    update_header();
    frequency_scale();
    amplitude_scale();

    silence_mixer();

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

    shut_down();
    return status;
}
