// Set-up procedures: settings file, command line, buffers, window table, scales and axes.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "about/about.h"
#include "console/console.h"
#include "graphics/graphics.h"
#include "process/process.h"
#include "tolv.h"

namespace tolv {

// ---- settings file ----
// A decimal integer with an optional sign, converted as a 32-bit long is: a value beyond
// the range stops at its limit. Returns the first character after it, or null when no
// digit follows the sign (nothing converted).
static const char *scan_long(const char *s, int32_t *value) {
    bool negative = *s == '-';
    if (*s == '+' || *s == '-') s++;
    if (*s < '0' || *s > '9') return nullptr;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if (v <= (int64_t)INT32_MAX + 1) v = v * 10 + (*s - '0');
    if (negative) v = -v;
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
    return s;
}

// An int setting keeps the low 16 bits of the number read.
static int16_t low16(int32_t v) {
    return (int16_t)(uint16_t)(uint32_t)v;
}

// Blanks and tabs before a number are skipped.
static const char *scan_field(const char *s, int32_t *value) {
    while (*s == ' ' || *s == '\t')
        s++;
    return scan_long(s, value);
}

// The line must begin with the key; a blank of the key matches any run of blanks and tabs,
// none included. Returns where the values start, or null.
static const char *match_key(const char *line, const char *key) {
    for (; *key; key++) {
        if (*key == ' ') {
            while (*line == ' ' || *line == '\t')
                line++;
        } else if (*line == *key) {
            line++;
        } else {
            return nullptr;
        }
    }
    return line;
}

struct IniKey {
    const char *key;
    int32_t *wide; // a 32-bit setting, or
    int16_t *word; // a 16-bit setting, or
    rgb *colour;   // three 16-bit levels separated by commas
};

static const IniKey ini_keys[] = {
    {"Sample rate:", &SampleRate, nullptr, nullptr},
    {"FFT length:", nullptr, &fftlen, nullptr},
    {"Window function:", nullptr, &windfunc, nullptr},
    {"Log freq scale:", nullptr, &logfreq, nullptr},
    {"Log amp scale:", nullptr, &logamp, nullptr},
    {"Base db:", nullptr, &logb, nullptr},
    {"Top db:", nullptr, &logs, nullptr},
    {"Max amp:", nullptr, &ys, nullptr},
    {"DB/octave gain:", nullptr, &gain, nullptr},
    {"Reference frequency:", &ref_freq, nullptr, nullptr},
    {"Background color:", nullptr, nullptr, &background},
    {"Clipping warning color:", nullptr, nullptr, &warn},
    {"Graph color:", nullptr, nullptr, &graph},
    {"Tick mark color:", nullptr, nullptr, &tick},
    {"Axis label color:", nullptr, nullptr, &label},
    {"Border color:", nullptr, nullptr, &border},
    {"Text color:", nullptr, nullptr, &text},
    {"Cursor upper color:", nullptr, nullptr, &darkhl},
    {"Cursor lower color:", nullptr, nullptr, &lighthl},
};

// Where each setting's value came from, the last source to write it: a switch as typed or
// a line of the settings file. A refusal names it on standard error; the default has none.
struct Origin {
    const void *setting;
    char text[224];
};
static Origin origins[sizeof ini_keys / sizeof ini_keys[0]];
static int origin_count = 0;

static void note_origin(const void *setting, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
static void note_origin(const void *setting, const char *format, ...) {
    int i = 0;
    while (i < origin_count && origins[i].setting != setting)
        i++;
    if (i == origin_count) {
        if (origin_count == (int)(sizeof origins / sizeof origins[0])) return;
        origin_count++;
    }
    origins[i].setting = setting;
    va_list args;
    va_start(args, format);
    vsnprintf(origins[i].text, sizeof origins[i].text, format, args);
    va_end(args);
}

static const IniKey *key_of(const void *setting) {
    for (const IniKey &k : ini_keys)
        if (k.wide == setting || k.word == setting || k.colour == setting) return &k;
    return nullptr;
}

// "tolv: Sample rate came from -S100000", for a setting that did not keep its default.
static void say_origin(const void *setting) {
    const IniKey *k = key_of(setting);
    for (int i = 0; k && i < origin_count; i++)
        if (origins[i].setting == setting)
            fprintf(stderr, "tolv: %.*s came from %s\n", (int)strlen(k->key) - 1, k->key,
                    origins[i].text);
}

static bool has_origin(const void *setting) {
    for (int i = 0; i < origin_count; i++)
        if (origins[i].setting == setting) return true;
    return false;
}

// Stores what converts before the first mismatch; whatever follows is ignored. True when
// something was stored.
static bool ini_line(const char *line, const IniKey &k) {
    const char *s = match_key(line, k.key);
    if (!s) return false;
    int32_t v;
    if (!(s = scan_field(s, &v))) return false;
    if (k.wide) {
        *k.wide = v;
        return true;
    }
    if (k.word) {
        *k.word = low16(v);
        return true;
    }
    k.colour->red = low16(v);
    if (*s != ',' || !(s = scan_field(s + 1, &v))) return true;
    k.colour->green = low16(v);
    if (*s != ',' || !(s = scan_field(s + 1, &v))) return true;
    k.colour->blue = low16(v);
    return true;
}

// The settings from an open file: each read takes at most 199 characters, so a longer line
// comes in pieces and each piece is tried as a line of its own. The last match wins.
void parse_ini_stream(FILE *f) {
    char line[200];
    int number = 1;
    while (fgets(line, sizeof line, f)) {
        size_t end = strcspn(line, "\r\n");
        for (const IniKey &k : ini_keys)
            if (ini_line(line, k))
                note_origin(k.wide   ? (const void *)k.wide
                            : k.word ? (const void *)k.word
                                     : (const void *)k.colour,
                            "TOLV.INI:%d: %.*s", number, (int)end, line);
        if (line[end] == '\n' || (line[end] == '\r' && line[end + 1] == '\n')) number++;
    }
}

// The name is exact: a file that differs only in case is not read, but the user hears of it.
static void say_wrong_case() {
    DIR *d = opendir(".");
    if (!d) return;
    while (struct dirent *e = readdir(d))
        if (strcasecmp(e->d_name, "TOLV.INI") == 0 && strcmp(e->d_name, "TOLV.INI") != 0) {
            fprintf(stderr,
                    "tolv: %s: not read; the settings file must be named TOLV.INI, in "
                    "upper case\n",
                    e->d_name);
            break;
        }
    closedir(d);
}

// Only a regular file: a FIFO or a device would hold the start or never end.
void parse_ini_file() {
    origin_count = 0;
    int fd = open("TOLV.INI", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) { // no file: the defaults stand
        if (errno == ENOENT) say_wrong_case();
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "tolv: TOLV.INI is not a regular file; ignored\n");
        close(fd);
        return;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return;
    }
    parse_ini_stream(f);
    fclose(f);
}

// ---- command line ----
// Switch numbers: an optional sign and digits from the third character on, up to the first
// other character; no digits give 0.
static int32_t switch_number(const char *s) {
    int32_t v = 0;
    scan_long(s, &v);
    return v;
}

// The Gaussian parameter: a decimal floating-point number, or 0 when none begins here.
// Only the decimal notation counts; what the C library would read beyond it (hexadecimal,
// "inf", "nan") is no number here.
static double switch_decimal(const char *s) {
    const char *p = s;
    if (*p == '+' || *p == '-') p++;
    const char *mantissa = p;
    while (*p >= '0' && *p <= '9')
        p++;
    if (*p == '.') p++;
    while (*p >= '0' && *p <= '9')
        p++;
    if (p == mantissa || (p == mantissa + 1 && *mantissa == '.')) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '+' || *e == '-') e++;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9')
                e++;
            p = e;
        }
    }
    char *end;
    double v = strtod(s, &end);
    // A decimal prefix that strtod reads further is "0" or "-0" followed by an "x".
    return end == p ? v : 0.0;
}

// The user reads the message before the wait; the key itself is discarded.
static void wait_for_key() {
    fflush(stdout);
    getch();
}

static void hold_fftlen_at_maximum() {
    if (fftlen <= 2048) return;
    printf("Maximum of %d points allowed!\n", 2048);
    puts("Hit any key to continue with the maximum...");
    fftlen = 2048;
    wait_for_key();
}

static void unrecognized_switch(const char *arg) {
    printf("Ignoring unrecognized switch: %s\n", arg);
    puts("Hit any key to continue...");
    wait_for_key();
}

static const char *const help_text[] = {
    "-Snumber sets the sampling rate.",
    "-Fnumber sets the length of the FFT.",
    "-Mnumber sets the scale maximum.",
    "-Bnumber sets the logarithmic base level (in tens of dB).",
    "-Tnumber sets the logarithmic top level (in tens of dB).",
    "-Gnumber sets the dB/octave gain factor.",
    "-Rnumber sets the reference frequency for dB/octave gains.",
    "-LA sets a logarithmic scale for the amplitude axis.",
    "-LF sets a logarithmic scale for the frequency axis.",
    "-W0 selects a Hamming window.  (offset sine) <--default",
    "-W1 selects a Hanning window.  (sine)",
    "-W2 selects a Blackman window. (two sines)",
    "-W3[,alpha] selects a Gaussian window.",
    "-W4 selects a Welch window.    (quadratic)",
    "-W5 selects a Parzen window.   (triangular)",
    "-W6 selects a Rectangular window.",
    "-Wfilename saves the windowing function to the specified file.",
    "-? or -H displays this message.",
};

static void window_switch(char *arg) {
    unsigned char c = (unsigned char)arg[2];
    if (c >= 'A' && c < 128) {
        windfile = arg + 2; // the argument itself: it stays in place for the whole run
        return;
    }
    // Only this one character is the number; codes of 128 and above count as negative.
    windfunc = (int16_t)((int8_t)c - '0');
    if (windfunc == 3) {
        alpha = 0.0;
        if (arg[3] == ',') alpha = switch_decimal(arg + 4);
        if (!(alpha > 0.0)) alpha = 1.0; // also catches a NaN
    }
}

// One line on standard output, then where the settings it names came from on standard
// error, and the program ends before anything is allocated.
static void refuse(const void *a, const void *b, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static void refuse(const void *a, const void *b, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
    if (a) say_origin(a);
    if (b) say_origin(b);
    exit(1);
}

// ---- the amplitude tables' formulas, for the builders and for the check of what they hold ----

static double per_10db() { // log units per 10 dB
    return 1024.0 * log(10.0) / log(2.0);
}

// The base line's level in log units at base level b (tens of dB): each difference of the
// pre-filter raises a sine at f by 2*pi*f/SampleRate, taken out again at ref.
static double base_level(int16_t differences, int16_t b, double ref) {
    double D = log10(SampleRate / (2.0 * M_PI * ref));
    double full = 2.0 * log10(32768.0);
    return (full - 2.0 * differences * D - b) * per_10db();
}

// 10 dB per decade, 0 dB at ref: the base line drops as the bin's frequency f rises.
static double tilted_level(double base, double f, double ref) {
    return base - per_10db() * log10(f / ref);
}

// Pixels per unit of magnitude at maximum y (tenths of full scale), the pre-filter's gain at
// ref undone; before the multiplier is normalised.
static double linear_scale(int16_t y, int16_t differences, double ref) {
    double s = 280.0 / (y * 3276.8 * sqrt(ref));
    if (differences == 1)
        s = s * SampleRate / (2.0 * M_PI * ref);
    else if (differences == 2)
        s = s * ((double)SampleRate * SampleRate) / (4.0 * M_PI * M_PI * ref * ref);
    return s;
}

// The value the linear multiplier is normalised on: at ref, or with the 3 dB tilt at the
// highest frequency, where the magnitude has grown most.
static double linear_test(double s, int16_t tilt, double ref) {
    return tilt ? sqrt((double)(SampleRate / 2)) * s : s * sqrt(ref);
}

// Normalisation doubles a test value into [test_floor, test_ceiling), so that the rounded
// multiplier fills 16 bits, at most most_shift times, the most a 32-bit product can be shifted.
static const double test_floor = 32767.75, test_ceiling = 65535.5;
static const int16_t most_shift = 31;

// Which way a reference frequency fails the amplitude tables, over every state the keys can
// reach from here: every gain, both axes, any `ys` from 1 to 20 and the base level from
// `lowest_base` up to 10: the builders' formulas at their extremes. Every table value grows
// with the reference frequency and every test value of the normalisation falls, so the
// frequencies that do form one range.
enum { REF_TOO_LOW = 1, REF_TOO_HIGH = 2 };
static int table_limits(int32_t ref, int16_t lowest_base) {
    const double rate = (double)SampleRate;
    // Bin 1 is shown on both frequency axes; the highest bin shown lies below Nyquist.
    int32_t top_bin = (int32_t)floor(511.0 * fftlen / 1024.0 + 0.5);
    if (top_bin > fftlen / 2 - 1) top_bin = fftlen / 2 - 1;
    const double lowest_f = rate / fftlen, highest_f = top_bin * rate / fftlen;
    int failed = 0;
    auto level = [&failed](double v) { // a `ybase` entry must fit in 16 bits
        v = floor(v + 0.5);
        if (v < INT16_MIN) failed |= REF_TOO_LOW;
        if (v > INT16_MAX) failed |= REF_TOO_HIGH;
    };
    // A test value must start below the ceiling and reach the floor within the doublings.
    // (The logarithmic scale, 1 to 280 pixels per 10 dB, always does.)
    auto test = [&failed](double t) {
        if (t >= test_ceiling) failed |= REF_TOO_LOW;
        if (ldexp(t, most_shift) < test_floor) failed |= REF_TOO_HIGH;
    };
    static const int16_t gains[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}; // deriv, 3 dB
    for (const auto &g : gains) {
        int16_t d = g[0], tilt = g[1];
        for (int16_t b : {lowest_base, (int16_t)10}) {
            double base = base_level(d, b, ref);
            level(base);
            if (tilt) {
                level(tilted_level(base, lowest_f, ref));
                level(tilted_level(base, highest_f, ref));
            }
        }
        for (int16_t y : {(int16_t)1, (int16_t)20})
            test(linear_test(linear_scale(y, d, ref), tilt, ref));
    }
    return failed;
}

// Top db before the level order put it below Base db.
static int16_t logs_as_given;

// What neither source limits: refused here, so that no table, transform or header line
// works with a value it cannot honour. Runs once both sources are read, before allocation.
static void check_settings() {
    // Only the settings file can still hold more; it gets what the switch gets.
    hold_fftlen_at_maximum();
    if (fftlen < 4 || (fftlen & (fftlen - 1)) != 0)
        refuse(&fftlen, nullptr, "FFT length must be a power of two from 4 to 2048");
    if (windfunc < 0 || windfunc > 6)
        refuse(&windfunc, nullptr, "Window function must be from 0 to 6");
    if (!std::isfinite(alpha))
        refuse(&windfunc, nullptr, "Gaussian window alpha must be a finite number");
    // Any non-zero value means logarithmic; the cursor takes logfreq as its lowest bin.
    logfreq = logfreq != 0;
    logamp = logamp != 0;
    if (ys < 1 || ys > 20) refuse(&ys, nullptr, "Max amp must be from 1 to 20");
    if (logb > 10) refuse(&logb, nullptr, "Base db must be at most 10");
    if (logb - logs < 1 || logb - logs > 280)
        refuse(&logb, &logs, "Base db must be from 1 to 280 above Top db");
    // A colour is named as in the settings file, without the colon.
    for (const IniKey &k : ini_keys)
        if (k.colour)
            for (int16_t level : {k.colour->red, k.colour->green, k.colour->blue})
                if (level < 0 || level > 63)
                    refuse(k.colour, nullptr, "%.*s levels must be from 0 to 63",
                           (int)strlen(k.key) - 1, k.key);
    // The lowest base the keys reach: Down takes the top to 0 (a top above 0 dB can only
    // fall), then Right narrows the range to 30 dB, or keeps a narrower one as it is.
    int16_t lowest_base = (int16_t)((logs < 0 ? logs : 0) + (logb - logs < 3 ? logb - logs : 3));
    int32_t nyquist = SampleRate / 2;
    if (ref_freq >= 1 && ref_freq <= nyquist && !table_limits(ref_freq, lowest_base)) return;

    // Those that would do: from the lowest that is not too low to the highest that is not
    // too high, up to Nyquist.
    auto too = [lowest_base](int32_t f, int way) {
        return (table_limits(f, lowest_base) & way) != 0;
    };
    int32_t lo = nyquist + 1, hi = 0;
    if (!too(nyquist, REF_TOO_LOW) && !too(1, REF_TOO_HIGH)) {
        int32_t a = 1, b = nyquist;
        while (a < b) {
            int32_t m = a + (b - a) / 2;
            if (too(m, REF_TOO_LOW))
                a = m + 1;
            else
                b = m;
        }
        lo = a;
        a = 1, b = nyquist;
        while (a < b) {
            int32_t m = b - (b - a) / 2;
            if (too(m, REF_TOO_HIGH))
                b = m - 1;
            else
                a = m;
        }
        hi = a;
    }
    if (lo > hi)
        refuse(&logb, &logs, "Base db and Top db are too low for this sample rate and FFT length");
    if (has_origin(&ref_freq))
        refuse(&ref_freq, nullptr,
               "Reference frequency must be from %ld to %ld Hz with these settings", (long)lo,
               (long)hi);
    // Never given: the default is refused for what the user did set. A base level that is
    // too low is the usual cause; say how high it must be.
    for (int16_t b = (int16_t)(logb + 1); b <= 10; b++) {
        int16_t top = logs_as_given <= b - 1 ? logs_as_given : (int16_t)(b - 3); // the order step
        if (b - top > 280) continue;
        int16_t lowest = (int16_t)((top < 0 ? top : 0) + (b - top < 3 ? b - top : 3));
        if (!table_limits(ref_freq, lowest))
            refuse(&logb, nullptr,
                   "Base db %d is too low for the reference frequency of %ld Hz; it must be at "
                   "least %d with these settings",
                   (int)logb, (long)ref_freq, (int)b);
    }
    refuse(&SampleRate, &fftlen,
           "These settings take a reference frequency from %ld to %ld Hz, not the default "
           "%ld Hz; -R sets it",
           (long)lo, (long)hi, (long)ref_freq);
}

void parse_command(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (arg[0] != '-') {
            printf("Ignoring unrecognized parameter: %s  (use -? for help)\n", arg);
            continue;
        }
        // GNU long options: words that no switch letter can start.
        if (strcmp(arg, "--help") == 0) {
            for (const char *line : help_text)
                puts(line);
            about::print_help_tail();
            about::exit_after_output();
        }
        if (strcmp(arg, "--version") == 0) {
            printf("tolv %s\n", about::version());
            about::exit_after_output();
        }
        switch (arg[1]) {
        case 'S':
        case 's':
            SampleRate = switch_number(arg + 2);
            note_origin(&SampleRate, "%s", arg);
            break;
        case 'F':
        case 'f':
            fftlen = low16(switch_number(arg + 2));
            note_origin(&fftlen, "%s", arg);
            hold_fftlen_at_maximum();
            break;
        case 'M':
        case 'm':
            ys = low16(switch_number(arg + 2));
            note_origin(&ys, "%s", arg);
            break;
        case 'B':
        case 'b':
            logb = low16(switch_number(arg + 2));
            note_origin(&logb, "%s", arg);
            break;
        case 'T':
        case 't':
            logs = low16(switch_number(arg + 2));
            note_origin(&logs, "%s", arg);
            break;
        case 'G':
        case 'g':
            gain = low16(switch_number(arg + 2));
            note_origin(&gain, "%s", arg);
            break;
        case 'R':
        case 'r':
            ref_freq = switch_number(arg + 2);
            note_origin(&ref_freq, "%s", arg);
            break;
        case 'L':
        case 'l':
            if (arg[2] == 'A' || arg[2] == 'a')
                logamp = 1, note_origin(&logamp, "%s", arg);
            else if (arg[2] == 'F' || arg[2] == 'f')
                logfreq = 1, note_origin(&logfreq, "%s", arg);
            else
                unrecognized_switch(arg);
            break;
        case 'W':
        case 'w':
            window_switch(arg);
            if (windfile != arg + 2) note_origin(&windfunc, "%s", arg);
            break;
        case '?':
        case 'H':
        case 'h':
            for (const char *line : help_text)
                puts(line);
            exit(0);
        default:
            unrecognized_switch(arg);
        }
    }

    // Gain: the steps the display supports, and the two values that make each.
    if (gain > 11)
        gain = 12, gain3db = 0, deriv = 2;
    else if (gain >= 9)
        gain = 9, gain3db = 1, deriv = 1;
    else if (gain >= 6)
        gain = 6, gain3db = 0, deriv = 1;
    else if (gain >= 3)
        gain = 3, gain3db = 1, deriv = 0;
    else
        gain = 0, gain3db = 0, deriv = 0;
    logs_as_given = logs;
    if (logb <= logs) logs = low16(logb - 3);
    if (SampleRate > 88200 || SampleRate < 5000) {
        puts("Sample rate must be between 5000 and 88200");
        fflush(stdout);
        say_origin(&SampleRate);
        exit(1);
    }
    check_settings();
}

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
    // The cursor may read it before the first transform: silence, not garbage.
    memset(fftdata, 0, 2 * (size_t)length);
    wind = (int16_t *)malloc(2 * (size_t)length);
    if (!wind) {
        puts("Unable to allocate enough memory for the buffers!");
        exit(1);
    }
    for (int i = 0; i < 512; i++)
        lasty[i] = 380;
}

// ---- window table ----
// The factors of window windfunc for fftlen samples, 32767 standing for 1.0; the windows are
// periodic in n, peaking at n/2. The expressions keep their order of operations: the last bit of
// a factor depends on it (Hanning at n/4 is 16383 because cos(pi/2) is not quite 0).
void compute_window_function() {
    int16_t n = fftlen;
    // A Gaussian reached through the settings file or the window key has no alpha of its own;
    // take the command line's default rather than the flat window alpha 0 would give.
    double a = alpha > 0 ? alpha : 1.0;
    for (int16_t i = 0; i < n; i++) {
        double w;
        switch (windfunc) {
        case 1: // Hanning
            w = 0.5 - 0.5 * cos((i * 6.283185307179586) / n);
            break;
        case 2: // Blackman
            w = 0.42 - 0.5 * cos((i * 6.283185307179586) / n) +
                0.08 * cos((i * 12.566370614359172) / n);
            break;
        case 3: { // Gaussian
            double d = 2.0 * i - n;
            w = exp(-a / ((double)n * n) * d * d);
            break;
        }
        case 4: { // Welch
            double r = (double)(2 * i - n) / (n + 1);
            w = 1.0 - r * r;
            break;
        }
        case 5: // Parzen
            w = 1.0 - (double)abs(2 * i - n) / (n + 1);
            break;
        case 6: // Rectangular
            w = 1.0;
            break;
        default: // Hamming, also for numbers outside 0..6
            w = 0.54 - 0.46 * cos((i * 6.283185307179586) / n);
            break;
        }
        wind[i] = (int16_t)floor(w * 32767.0 + 0.5);
    }
    if (windfile) {
        std::string why;
        FILE *f = process::open_output(windfile, &why);
        if (!f) {
            process::write_failed("window table", windfile, why.c_str());
            printf("Error opening window output file: %s\n", windfile);
            fflush(stdout); // seen before the wait, also when standard output is not a terminal
            getch();
        } else {
            for (int16_t i = 0; i < n; i++)
                fprintf(f, "%d\n", wind[i]);
            int failed = fflush(f) != 0 || ferror(f);
            int error = errno;
            if (fclose(f) != 0 && !failed) failed = 1, error = errno;
            if (failed) process::write_failed("window table", windfile, strerror(error));
        }
        windfile = nullptr; // written at most once, by the build at start-up
    }
}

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
    while (test > 0.0 && test * factor < test_floor && shift < most_shift) {
        factor *= 2.0;
        shift++;
    }
    return factor;
}

void setup_logscales() {
    // The checks keep logb - logs from 1 to 280, ys from 1 to 20 and ref_freq at least 1.
    int32_t P = 280 / (logb - logs); // pixels per 10 dB, truncated
    double ref = ref_freq;
    double scale = P / per_10db(); // pixels per log unit
    double base = base_level(deriv, logb, ref);

    uint16_t multiplier = held_unsigned(scale * normalise(scale));
    for (int16_t i = 0; i < 512; i++) {
        if (x[i] == -1) {
            yscale[i] = 0;
            ybase[i] = 0;
        } else if (!gain3db) {
            yscale[i] = multiplier;
            ybase[i] = held_int(floor(base + 0.5));
        } else if (x[i] != 0) {
            double f = x[i] * (double)SampleRate / fftlen;
            yscale[i] = multiplier;
            ybase[i] = held_int(floor(tilted_level(base, f, ref) + 0.5));
        } else {
            // 0 Hz has no place on a per-decade tilt: the column stays empty.
            yscale[i] = 0;
            ybase[i] = held_int(trunc(base));
        }
    }
}

void setup_linscales() {
    double ref = ref_freq;
    double s = linear_scale(ys, deriv, ref);

    if (gain3db) {
        // Magnitude grows as sqrt(f): the highest frequency decides the shift.
        s *= normalise(linear_test(s, gain3db, ref));
        for (int16_t i = 0; i < 512; i++) {
            if (x[i] == -1) {
                yscale[i] = 0;
                continue;
            }
            int64_t fi = fftlen > 0 ? (int64_t)x[i] * SampleRate / fftlen : 0; // whole Hz
            yscale[i] = held_unsigned(s * sqrt((double)fi));
        }
    } else {
        s = linear_test(s, 0, ref);
        uint16_t multiplier = held_unsigned(s * normalise(s));
        for (int16_t i = 0; i < 512; i++)
            yscale[i] = x[i] == -1 ? 0 : multiplier;
    }
}

void setup_scales() {
    if (logamp)
        setup_logscales();
    else
        setup_linscales();
}

// ---- axes and header ----
// A tick of 4 pixels from (x, y) along (dx, dy) in the border slot, then its caption in the
// label slot at the anchor 6 pixels from the start.
static void tick_with_label(int16_t x0, int16_t y0, int16_t dx, int16_t dy, const char *caption) {
    setcolor(SLOT_BORDER);
    moveto(x0, y0);
    linerel(3 * dx, 3 * dy);
    moverel(3 * dx, 3 * dy);
    setcolor(SLOT_LABEL);
    outtext(caption);
}

// 33 ticks, tick k at column 64 + 16k, where both mappings put the frequency it reads.
// Counting the ticks (rather than comparing f with SampleRate/2) keeps the last one at odd
// sampling rates and wherever the repeated multiplication or addition overshoots.
void frequency_scale() {
    char caption[20];
    setfillstyle(1, SLOT_BACKGROUND);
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
        snprintf(caption, sizeof caption, "%7.1lf", f);
        tick_with_label(64 + 16 * k, 383, 0, 1, caption);
        if (logfreq)
            f *= step;
        else
            f += step;
    }
}

void amplitude_scale() {
    char caption[20];
    setfillstyle(1, SLOT_BACKGROUND);
    bar(0, 90, 61, 390);
    settextstyle(0, 0, 0);
    settextjustify(2, 1);
    if (logamp) {
        // One tick every 10 dB, placed by the exact fraction; the bars use 280/n truncated.
        int32_t n = logb - logs;
        for (int32_t k = 0; k <= n; k++) {
            snprintf(caption, sizeof caption, "%d", (int)(-10 * (logs + k)));
            tick_with_label(61, (int16_t)(100 + (280 * k) / n), -1, 0, caption);
        }
    } else {
        for (int16_t k = 0; k <= 10; k++) {
            snprintf(caption, sizeof caption, "%4.2f", k * ys * 0.01);
            tick_with_label(61, 380 - 28 * k, -1, 0, caption);
        }
    }
}

void update_header() {
    char line[100];
    setfillstyle(1, SLOT_BACKGROUND);
    bar(170, 10, 470, 80);
    settextstyle(0, 0, 0);
    settextjustify(1, 2);
    setcolor(SLOT_TEXT);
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
