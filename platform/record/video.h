// One video file: the picture stream at a constant frame rate and the sound stream, muxed as
// the file's name asks. The encoder lives in a module of its own (video.so, built from
// video.cpp and picture.cpp), opened only when a recording is asked for: the FFmpeg libraries
// it needs are most of what a running tolv would otherwise map.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolv::record {

struct Screen;

enum class Container { mkv, mp4, webm };

class Video {
  public:
    virtual ~Video() = default;

    // Creates the file with a picture of 640·scale × 480·scale at fps and the sound at rate.
    virtual bool open(const std::string &path, Container container, int scale, int fps,
                      int32_t rate, std::string *why) = 0;
    // The screen as the next `count` frames.
    virtual bool frames(const Screen &screen, int64_t count, std::string *why) = 0;
    // The last picture again for `count` frames.
    virtual bool repeat(int64_t count, std::string *why) = 0;
    // Source samples, in order.
    virtual bool sound(const int16_t *samples, size_t n, std::string *why) = 0;
    // Everything pending encoded, the index written and the file closed.
    virtual bool finish(std::string *why) = 0;

    virtual int64_t frames_written() const = 0;
};

// What the module hands over through its one entry point. `version` changes with this table
// or with Video, so that a module left from another build is refused, not called.
struct Encoder {
    int version;
    // The container a file name asks for; false with the reason when none, or when this
    // FFmpeg lacks its encoders.
    bool (*container_for)(const std::string &path, Container *out, std::string *why);
    Video *(*make)();
};
constexpr int encoder_version = 1;
constexpr const char *encoder_entry = "tolv_video_encoder";

// Through the module, loaded on the first call; when it cannot be, container_for says why
// (the module's path and the loader's words) and make_video gives null.
bool container_for(const std::string &path, Container *out, std::string *why);
std::unique_ptr<Video> make_video();

} // namespace tolv::record

extern "C" __attribute__((visibility("default"))) const tolv::record::Encoder *
tolv_video_encoder();
