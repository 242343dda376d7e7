// The sources, in the order they are offered.
#include <cmath>
#include <cstdlib>

#include "sources/sources.h"

namespace tolv::card {

extern const Source device_source, file_source, loop_source, play_source, tone_source, sweep_source,
    noise_source, demo_source, none_source;

namespace {
const Source *const registry[] = {&device_source, &file_source, &loop_source,
                                  &play_source,   &tone_source, &sweep_source,
                                  &noise_source,  &demo_source, &none_source};

constexpr size_t count = sizeof registry / sizeof registry[0];
} // namespace

const Source *find_source(const std::string &name) {
    for (const Source *s : registry)
        if (name == s->name) return s;
    return nullptr;
}

std::string source_names() {
    std::string names;
    for (size_t i = 0; i < count; ++i) {
        if (i) names += ", ";
        names += registry[i]->name;
    }
    return names;
}

bool parse_numbers(const char *arg, double *out, int min, int max, int &count_out) {
    count_out = 0;
    if (!arg) return min == 0;
    const char *p = arg;
    for (;;) {
        if (count_out == max) return false;
        char *end;
        double v = std::strtod(p, &end);
        if (end == p || !std::isfinite(v)) return false;
        out[count_out++] = v;
        if (*end == '\0') break;
        if (*end != ':') return false;
        p = end + 1;
    }
    return count_out >= min;
}

} // namespace tolv::card
