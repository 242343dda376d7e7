// The audio file behind file:, loop: and play:, read through libsndfile: mono at the card's
// rate as it is, anything else mixed to mono and resampled. One file at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolv::card::audio_file {

// form is what TOLV_AUDIO calls it ("file"), for the message when no path follows.
bool open(const char *path, const char *form, bool loop, std::string &why);
// At the card's rate; says on stderr when the file's own rate differs.
bool format(int32_t rate, std::string &why);
// Up to n next samples; fewer only at the end of a file played once, which is said on
// stderr (with how long it played) and in the title.
size_t pull(int16_t *out, size_t n);
void close();
// A file played once: its length in seconds; 0 when repeated or not known.
double seconds();

} // namespace tolv::card::audio_file
