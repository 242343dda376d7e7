// Plane access, the cursor readout and the keyboard commands.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "console/console.h"
#include "graphics/graphics.h"
#include "realfft.h"
#include "tolv.h"
#include "vga/vga.h"

namespace tolv {

// ---- plane access ----

// Back to the library state: all four planes written; the graphics controller keeps what
// setup_vga gave it.
void cleanup_vga() {
    outportb(0x3c4, 2); // Map Mask
    outportb(0x3c5, 0x0f);
}

// The bar state: a byte read-modify-write touches plane 0 alone, with no set/reset, rotation or
// logical function.
void setup_vga() {
    outportb(0x3ce, 1); // Enable Set/Reset: none
    outportb(0x3cf, 0);
    outportb(0x3ce, 3); // Data Rotate / Function Select: no rotation, replace
    outportb(0x3cf, 0);
    outportb(0x3ce, 4); // Read Map Select: plane 0
    outportb(0x3cf, 0);
    outportb(0x3ce, 5); // Graphics Mode: write mode 0, read mode 0, bits 4-6 as they were
    outportb(0x3cf, inportb(0x3cf) & 0x70);
    outportb(0x3ce, 8); // Bit Mask: all eight pixels
    outportb(0x3cf, 0xff);
    outportb(0x3c4, 2); // Map Mask: plane 0
    outportb(0x3c5, 1);
}

// ---- cursor readout ----

// Key codes: an ordinary key in upper case, an extended key 256 + its scan code.
enum : int16_t {
    KEY_ESC = 27,
    KEY_SPACE = 32,
    KEY_UP = 256 + 72,
    KEY_DOWN = 256 + 80,
    KEY_LEFT = 256 + 75,
    KEY_RIGHT = 256 + 77,
    KEY_CTRL_LEFT = 256 + 115,
    KEY_CTRL_RIGHT = 256 + 116,
};

static int16_t read_key() {
    int16_t c = getch();
    if (c == 0) return 256 + getch();
    // toupper is only defined on unsigned char values
    return (c > 0 && c < 256) ? toupper(c) : c;
}

// The column that carries a bin's cursor: the middle of the bin's run of columns (a run is
// the bin's column and the -1 columns after it), except at column 0, which keeps x = 64.
// A bin that no column shows takes the next higher shown bin; above the last, column 511.
static int16_t cursor_column(int16_t bin) {
    int16_t i = 0;
    while (i < 511 && !(x[i] != -1 && x[i] >= bin))
        i++;
    int16_t j;
    if (i == 511) {
        j = 512;
    } else {
        j = i + 1;
        while (j < 511 && x[j] == -1)
            j++;
    }
    if (i == 0) j = 0;
    return (i + j) / 2;
}

void update_display(int16_t bin) {
    char line[40];
    settextjustify(0, 2);
    setcolor(SLOT_TEXT);
    setfillstyle(1, SLOT_BACKGROUND);
    bar(0, 22, 160, 70);
    double f = (double)bin * SampleRate / fftlen;
    snprintf(line, sizeof line, " Freq: %7.5lg Hz ", f);
    outtextxy(0, 22, line);
    snprintf(line, sizeof line, "  Amp: %7.5lg   ", amp);
    outtextxy(0, 34, line);
    snprintf(line, sizeof line, "       %7.5lg db ", db);
    outtextxy(0, 46, line);
    snprintf(line, sizeof line, "Phase: %7.4lg deg. ", phase);
    outtextxy(0, 58, line);
}

// A bin's amplitude (1.0 is full scale) with the same tilt as the bars, unity at ref_freq.
static double bin_amplitude(int16_t bin, double *re, double *im) {
    *re = 0.0, *im = 0.0;
    // A bin outside the transform reads as silence rather than past the tables.
    if (bin >= 0 && bin < fftlen / 2 && fftdata && BitReversed) {
        int16_t k = BitReversed[bin];
        *re = fftdata[k];
        *im = fftdata[k + 1];
    }
    double a = sqrt(*re * *re + *im * *im) / 32768.0;
    if (gain3db) a *= sqrt(((double)bin * SampleRate / fftlen) / ref_freq);
    const double two_pi = 6.283185307179586;
    if (deriv == 1) a = a * SampleRate / (ref_freq * two_pi);
    if (deriv == 2) a = a * (SampleRate / (ref_freq * two_pi)) * (SampleRate / (ref_freq * two_pi));
    return a;
}

static double level_of(double a) {
    return a == 0.0 ? -100.0 : 20.0 * log10(a);
}

double bin_level(int16_t bin) {
    double re, im;
    return level_of(bin_amplitude(bin, &re, &im));
}

void highlight(int16_t bin) {
    double re, im;
    amp = bin_amplitude(bin, &re, &im);
    db = level_of(amp);
    phase = amp == 0.0 ? 0.0 : atan2(im, re) * 180.0 / 3.141592653589793;

    int16_t c = 64 + cursor_column(bin);
    setcolor(SLOT_DARKHL);
    moveto(c, 100);
    lineto(c, lasty[c - 64]);
    setcolor(SLOT_LIGHTHL);
    lineto(c, 380);
}

void dehighlight(int16_t bin) {
    int16_t c = 64 + cursor_column(bin);
    setcolor(SLOT_BACKGROUND);
    moveto(c, 100);
    lineto(c, lasty[c - 64]);
    setcolor(SLOT_GRAPH);
    lineto(c, 380);
}

// Holds the display on the last frame until Space, X, Q, E or Esc; returns that key.
static int16_t cursor_mode() {
    const int16_t top = fftlen / 2 - 1;
    // The lowest bin is logfreq, kept inside the transform whatever the settings gave.
    int16_t low = logfreq;
    if (low > top) low = top;
    if (low < 0) low = 0;

    int16_t bin = low;
    highlight(bin);
    setcolor(SLOT_TEXT);
    settextjustify(1, 2);
    settextstyle(0, 0, 0);
    outtextxy(320, 86, "Use arrows to move, Space to continue.");

    int16_t c;
    for (;;) {
        update_display(bin);
        c = read_key();
        if (c == KEY_LEFT) {
            if (bin > low) {
                dehighlight(bin);
                bin--;
                highlight(bin);
            }
        } else if (c == KEY_RIGHT) {
            if (bin < top) {
                dehighlight(bin);
                bin++;
                highlight(bin);
            }
        } else if (c == KEY_CTRL_LEFT) {
            dehighlight(bin);
            bin -= 10;
            if (bin < low) bin = low;
            highlight(bin);
        } else if (c == KEY_CTRL_RIGHT) {
            dehighlight(bin);
            bin += 10;
            if (bin >= fftlen / 2) bin = top;
            highlight(bin);
        }
        if (c == KEY_SPACE || c == 'Q' || c == 'X' || c == 'E' || c == KEY_ESC) break;
    }

    dehighlight(bin);
    setfillstyle(1, SLOT_BACKGROUND);
    bar(0, 22, 160, 70);
    bar(160, 86, 480, 96);
    return c;
}

// ---- keyboard commands ----

static void ys_step(int16_t d) {
    ys += d;
    if (ys < 1) ys = 1;
    if (ys > 20) ys = 20;
}

// Up and Down: the logarithmic window 10 dB up or down, its base at most 10 and its top at
// least 0 in the direction it moves; the linear maximum one step down or up.
static void move_amplitude_range(int16_t d) {
    if (!logamp) {
        ys_step((int16_t)-d);
        return;
    }
    logs += d, logb += d;
    if (d > 0 ? logb > 10 : logs < 0) logs -= d, logb -= d;
}

// Left and Right: the logarithmic window 10 dB wider (at the base, else at the top once the
// base is at 10) or narrower (down to 30 dB); the linear maximum one step up or down.
static void widen_amplitude_range(int16_t d) {
    if (!logamp) {
        ys_step(d);
    } else if (d > 0) {
        logb++;
        if (logb > 10) {
            logb--;
            logs--;
            if (logs < 0) logs++;
        }
    } else {
        logb--;
        if (logb < logs + 3) logb++;
    }
}

static void set_gain(int16_t g, int16_t g3, int16_t d) {
    gain = g;
    gain3db = g3;
    deriv = d;
}

int16_t process_input() {
    cleanup_vga();
    int16_t c = read_key();

    if (c == KEY_SPACE) {
        c = cursor_mode();
    } else if (c == KEY_UP || c == KEY_DOWN || c == KEY_LEFT || c == KEY_RIGHT) {
        if (c == KEY_UP || c == KEY_DOWN)
            move_amplitude_range(c == KEY_UP ? 1 : -1);
        else
            widen_amplitude_range(c == KEY_LEFT ? 1 : -1);
        setup_scales();
        amplitude_scale();
    } else if (c == 'X') {
        logfreq = !logfreq;
        setup_xscale();
        setup_scales();
        frequency_scale();
    } else if (c == 'Y') {
        logamp = !logamp;
        setup_scales();
        amplitude_scale();
    } else if (c == 'W') {
        windfunc++;
        // also brings a stray value back into the table of names
        if (windfunc > 6 || windfunc < 0) windfunc = 0;
        compute_window_function();
        update_header();
    } else if (c == '0' || c == '3' || c == '6' || c == '9' || c == '1') {
        if (c == '0') set_gain(0, 0, 0);
        if (c == '3') set_gain(3, 1, 0);
        if (c == '6') set_gain(6, 0, 1);
        if (c == '9') set_gain(9, 1, 1);
        if (c == '1') set_gain(12, 0, 2);
        setup_scales();
        update_header();
    }

    setup_vga();
    return !(c == 'Q' || c == 'E' || c == KEY_ESC);
}

} // namespace tolv
