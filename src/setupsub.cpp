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
void setup_xscale() {}

// ---- amplitude tables ----
void setup_logscales() {}
void setup_linscales() {}

// ---- axes and header ----
void frequency_scale() {}
void amplitude_scale() {}
void update_header() {}

} // namespace tolv
