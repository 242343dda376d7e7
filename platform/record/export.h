// The frame exporter: every frame's numbers as a line of JSON, or a CSV row.
#pragma once
#include <cstdint>
#include <string>

#include "record/record.h"

namespace tolv::record::exporter {

// "-" is standard output; a name ending in .csv gives CSV. False with the reason.
bool start(const std::string &path, std::string *why);
bool running();
// Main thread: the numbers of the frame of block `block`, written through the buffer.
void frame(int64_t block, const RecordedFrame &frame);
// Flushed and closed; false when something could not be written (said on stderr).
bool finish();

} // namespace tolv::record::exporter
