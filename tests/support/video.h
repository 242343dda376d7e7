// Reading a recorded video back through the same FFmpeg libraries that wrote it.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tolvtest {

struct DecodedVideo {
    std::string container;           // the demuxer's name
    std::vector<std::string> codecs; // one a stream, in order
    int width = 0, height = 0;
    int64_t frame_count = 0;                // picture frames decoded
    int64_t bad_packets = 0;                // packets the decoders refused (a cut-off end)
    std::vector<std::vector<uint8_t>> kept; // RGB24 of the frames asked for, in index order
    std::vector<int64_t> kept_index;
    int sample_rate = 0;
    int64_t sample_count = 0;           // sound samples decoded (mono)
    std::vector<int16_t> samples;       // the decoded sound, when it decodes to 16-bit samples
    double duration = 0;                // the container's own, seconds
    double picture_end = 0;             // end of the last frame, seconds
    double sound_end = 0;               // end of the last sound frame, seconds
    std::vector<std::string> top_boxes; // an MP4's top-level boxes, in file order
};

// Throws std::runtime_error when the file cannot be opened as a video.
DecodedVideo decode_video(const std::string &path, const std::set<int64_t> &keep = {});

} // namespace tolvtest
