// Program-wide state of the analyser and the procedures that work on it.
// int is int16_t, unsigned is uint16_t, long is int32_t: wraps and shifts are as written.
#pragma once
#include <atomic>
#include <cstdint>

// Everything lives in namespace tolv: some names (logb) are taken by the C library.
namespace tolv {

struct rgb {
    int16_t red, green, blue;
};

// Capture parameters, fixed for the run.
extern int16_t DMA, IRQ, DMASize, DMADivisions, Stereo, Compression, SampleSize;

// Settings: defaults, then TOLV.INI, then the command line; the keys change some at run time.
extern int16_t fftlen;
extern int32_t SampleRate;
extern int16_t logfreq, logamp, windfunc, ys, logb, logs;
extern int16_t gain, gain3db, deriv; // gain == 6 * deriv + 3 * gain3db
extern int32_t ref_freq;
extern char *windfile; // dump file for the window table, null for none
extern double alpha;   // Gaussian window parameter

// Colours, VGA DAC levels 0..63.
extern rgb background, warn, graph, tick, label, border, text, darkhl, lighthl;

// The palette slots the screen is drawn in, each showing the colour of its name. A bar pixel
// is plane 0 alone, so the graph slot is 1 and the cursor's slots keep plane 0 as it is.
enum : int16_t {
    SLOT_BACKGROUND = 0, // also the clipping warning, while a block clips
    SLOT_GRAPH = 1,
    SLOT_LABEL = 2,
    SLOT_BORDER = 3,
    SLOT_TEXT = 4,
    SLOT_LIGHTHL = 5, // the cursor below a bar's top
    SLOT_DARKHL = 7,  // the cursor above it
};

// Fixed text and the log table: ln[k] = round(1024 * log2(k / 16)), ln[0] for log 0.
extern const char *window_name[7];
extern const int16_t ln[32];

// Capture ring: flag and record_buffer are written at interrupt time by callback1.
extern int16_t *buffer[2];
extern std::atomic<int16_t> flag[2];
extern int16_t queue_buffer;
extern std::atomic<int16_t> record_buffer;
extern int16_t process_buffer;

// Working arrays: the FFT buffer and the window factors (32767 is 1.0).
extern int16_t *fftdata, *wind;

// Column tables: entry i belongs to screen column 64 + i.
extern int16_t x[512];
extern int16_t ybase[512];
extern uint16_t yscale[512];
extern int16_t shift;
extern int16_t lasty[512];

// Cursor readout.
extern double amp, db, phase;

// driver
void callback1(char *block, int32_t bytes);
void set_slot(int16_t slot, const rgb &colour);
void frame_step();
int16_t window_block(const int16_t *block); // into fftdata; 1 if the block clips
void draw_bars();                           // fftdata to the 512 bars in plane 0
int32_t power_level(uint32_t a2);           // 1024 * log2(a2), five leading bits
int32_t power_magnitude(uint32_t a2);       // integer square root, or one more

// setupsub
void parse_ini_file();
void parse_command(int argc, char **argv);
void setup_buffers(int16_t length);
void compute_window_function();
void setup_xscale();
void setup_logscales();
void setup_linscales();
void setup_scales(); // the amplitude tables of the axis in force
void frequency_scale();
void amplitude_scale();
void update_header();

// procinp
void cleanup_vga();
void setup_vga();
void update_display(int16_t bin);
void highlight(int16_t bin);
void dehighlight(int16_t bin);
double bin_level(int16_t bin); // the cursor's level of a bin in dB, from fftdata
int16_t process_input();

} // namespace tolv
