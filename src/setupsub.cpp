// Set-up procedures: settings file, command line, buffers, window table, scales and axes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "graphics.h"
#include "tolv.h"

namespace tolv {

// ---- settings file ----
void parse_ini_file() {}

// ---- command line ----
void parse_command(int, char **) {}

// ---- buffers ----
void setup_buffers(int16_t length) {
    for (int k = 0; k < 2; k++) {
        buffer[k] = (int16_t *)malloc(2 * (size_t)length);
        if (!buffer[k]) {
            puts("Unable to allocate enough memory for the buffers!");
            exit(1);
        }
        flag[k] = 0;
    }
    fftdata = (int16_t *)malloc(2 * (size_t)length);
    if (!fftdata) {
        puts("Unable to allocate enough memory for the buffers!");
        exit(1);
    }
    wind = (int16_t *)malloc(2 * (size_t)length);
    if (!wind) {
        puts("Unable to allocate enough memory for the buffers!");
        exit(1);
    }
    for (int i = 0; i < 512; i++) lasty[i] = 380;
}

// ---- window table ----
void compute_window_function() {}

// ---- frequency mapping ----
// Column i shows bin x[i]; -1 repeats the column to its left. Bins never reach Nyquist.
void setup_xscale() {
    int16_t half = fftlen / 2;
    if (half < 2) {
        // No bin but 0 exists (the configuration refuses such lengths): show it once.
        x[0] = 0;
        for (int16_t i = 1; i < 512; i++)
            x[i] = -1;
        return;
    }
    if (logfreq) {
        // half^(i/512): bin 1 at column 0, bin `half` would fall one past the last column.
        double range = log((double)half);
        for (int16_t i = 0; i < 512; i++)
            x[i] = (int16_t)floor(exp(i / 512.0 * range) + 0.5);
    } else {
        // SampleRate/1024 Hz per column whatever the length.
        for (int16_t i = 0; i < 512; i++)
            x[i] = (int16_t)floor(i * (double)fftlen / 1024.0 + 0.5);
    }
    // Downward, so x[i - 1] still holds its bin: a run keeps only its leftmost column.
    for (int16_t i = 511; i >= 1; i--) {
        if (x[i] == half) x[i] = -1;
        if (x[i] == x[i - 1]) x[i] = -1;
    }
}

// ---- amplitude tables ----
// A table entry out of range is held at the limit of its 16 bits, never wrapped; NaN
// (only from settings the configuration refuses) becomes 0.
static int16_t held_int(double integral) {
    if (std::isnan(integral)) return 0;
    if (integral < -32768.0) return INT16_MIN;
    if (integral > 32767.0) return INT16_MAX;
    return (int16_t)integral;
}

static uint16_t held_unsigned(double v) {
    v = floor(v + 0.5);
    if (std::isnan(v) || v < 0.0) return 0;
    if (v > 65535.0) return UINT16_MAX;
    return (uint16_t)v;
}

// Doublings that bring the test value into [32767.75, 65535.5), so that the rounded
// multiplier fills 16 bits; sets `shift` and returns 2^shift. A test value of 0 (or not a
// number) takes none, and the shift stays a legal one for a 32-bit product.
static double normalise(double test) {
    double factor = 1.0;
    shift = 0;
    while (test > 0.0 && test * factor < 32767.75 && shift < 31) {
        factor *= 2.0;
        shift++;
    }
    return factor;
}

// The table formulas need logb > logs, ys >= 1 and ref_freq >= 1; outside that they are held.
static int32_t log_range() {
    return logb - logs < 1 ? 1 : logb - logs;
}
static double held_ref_freq() {
    return ref_freq < 1 ? 1.0 : (double)ref_freq;
}

void setup_logscales() {
    const double convert = 1024.0 * log(10.0) / log(2.0); // log units per 10 dB
    int32_t P = 280 / log_range();                        // pixels per 10 dB, truncated
    if (P < 1) P = 1;
    double ref = held_ref_freq();
    double scale = P / convert; // pixels per log unit

    // Base line level in log units; each difference of the pre-filter raises a sine at f by
    // 2*pi*f/SampleRate, taken out again at ref_freq.
    double D = log10(SampleRate / (2.0 * M_PI * ref));
    double full = 2.0 * log10(32768.0);
    double base;
    if (deriv == 0)
        base = (full - logb) * convert;
    else if (deriv == 1)
        base = (full - 2.0 * D - logb) * convert;
    else
        base = (full - 4.0 * D - logb) * convert;

    uint16_t multiplier = held_unsigned(scale * normalise(scale));
    for (int16_t i = 0; i < 512; i++) {
        if (x[i] == -1) {
            yscale[i] = 0;
            ybase[i] = 0;
        } else if (!gain3db) {
            yscale[i] = multiplier;
            ybase[i] = held_int(floor(base + 0.5));
        } else if (x[i] != 0) {
            // 10 dB per decade, 0 dB at ref_freq: the base line drops as the bin rises.
            double f = x[i] * (double)SampleRate / fftlen;
            yscale[i] = multiplier;
            ybase[i] = held_int(floor(base - convert * log10(f / ref) + 0.5));
        } else {
            // 0 Hz has no place on a per-decade tilt: the column stays empty.
            yscale[i] = 0;
            ybase[i] = held_int(trunc(base));
        }
    }
}

void setup_linscales() {
    double ref = held_ref_freq();
    double s = 280.0 / ((ys < 1 ? 1 : ys) * 3276.8 * sqrt(ref));
    // Undo the pre-filter's gain at ref_freq: 2*pi*f/SampleRate per difference.
    if (deriv == 1)
        s = s * SampleRate / (2.0 * M_PI * ref);
    else if (deriv == 2)
        s = s * ((double)SampleRate * SampleRate) / (4.0 * M_PI * M_PI * ref * ref);

    if (gain3db) {
        // Magnitude grows as sqrt(f): the highest frequency decides the shift.
        s *= normalise(sqrt((double)(SampleRate / 2)) * s);
        for (int16_t i = 0; i < 512; i++) {
            if (x[i] == -1) {
                yscale[i] = 0;
                continue;
            }
            int64_t fi = fftlen > 0 ? (int64_t)x[i] * SampleRate / fftlen : 0; // whole Hz
            yscale[i] = held_unsigned(s * sqrt((double)fi));
        }
    } else {
        s *= sqrt(ref);
        uint16_t multiplier = held_unsigned(s * normalise(s));
        for (int16_t i = 0; i < 512; i++)
            yscale[i] = x[i] == -1 ? 0 : multiplier;
    }
}

// ---- axes and header ----
// A tick of 4 pixels from (x, y) along (dx, dy) in the border slot, then its label in the
// label slot at the anchor 6 pixels from the start.
static void tick_with_label(int16_t x0, int16_t y0, int16_t dx, int16_t dy, const char *label) {
    setcolor(3);
    moveto(x0, y0);
    linerel(3 * dx, 3 * dy);
    moverel(3 * dx, 3 * dy);
    setcolor(2);
    outtext(label);
}

// 33 ticks, tick k at column 64 + 16k, where both mappings put the frequency it reads.
// Counting the ticks (rather than comparing f with SampleRate/2) keeps the last one at odd
// sampling rates and wherever the repeated multiplication or addition overshoots.
void frequency_scale() {
    char label[20];
    setfillstyle(1, 0);
    bar(54, 383, 585, 479);
    settextstyle(0, 1, 0);
    settextjustify(1, 2);
    double f;
    double step;
    if (logfreq) {
        f = fftlen > 0 ? (double)SampleRate / fftlen : 0.0; // bin 1
        step = fftlen / 2 >= 2 ? exp(log((double)(fftlen / 2)) / 32.0) : 1.0;
    } else {
        f = 0.0;
        step = SampleRate / 64.0;
    }
    for (int16_t k = 0; k <= 32; k++) {
        snprintf(label, sizeof label, "%7.1lf", f);
        tick_with_label(64 + 16 * k, 383, 0, 1, label);
        if (logfreq)
            f *= step;
        else
            f += step;
    }
}

void amplitude_scale() {
    char label[20];
    setfillstyle(1, 0);
    bar(0, 90, 61, 390);
    settextstyle(0, 0, 0);
    settextjustify(2, 1);
    if (logamp) {
        // One tick every 10 dB, placed by the exact fraction; the bars use 280/n truncated.
        int32_t n = log_range();
        for (int32_t k = 0; k <= n; k++) {
            snprintf(label, sizeof label, "%d", (int)(-10 * (logs + k)));
            tick_with_label(61, (int16_t)(100 + (280 * k) / n), -1, 0, label);
        }
    } else {
        for (int16_t k = 0; k <= 10; k++) {
            snprintf(label, sizeof label, "%4.2f", k * ys * 0.01);
            tick_with_label(61, 380 - 28 * k, -1, 0, label);
        }
    }
}

void update_header() {
    char line[100];
    setfillstyle(1, 0);
    bar(170, 10, 470, 80);
    settextstyle(0, 0, 0);
    settextjustify(1, 2);
    setcolor(4);
    snprintf(line, sizeof line, "Sampling rate: %ld Hz", (long)SampleRate);
    outtextxy(320, 10, line);
    snprintf(line, sizeof line, "FFT Length: %d points", (int)fftlen);
    outtextxy(320, 22, line);
    snprintf(line, sizeof line, "Frequency resolution: %g Hz",
             fftlen != 0 ? (double)SampleRate / fftlen : 0.0);
    outtextxy(320, 34, line);
    // Only 0..6 have names; another number (the configuration refuses it) names none.
    const char *name = windfunc >= 0 && windfunc <= 6 ? window_name[windfunc] : "Unknown";
    snprintf(line, sizeof line, "%s window function", name);
    outtextxy(320, 46, line);
    snprintf(line, sizeof line, "Gain of %d dB per octave", (int)gain);
    outtextxy(320, 58, line);
    snprintf(line, sizeof line, "(0 dB gain at %ld Hz)", (long)ref_freq);
    outtextxy(320, 70, line);
}

} // namespace tolv
