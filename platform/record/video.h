// One video file through libavformat/libavcodec: the picture stream at a constant frame rate
// and the sound stream, muxed as the file's name asks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct AVAudioFifo;
struct SwsContext;
struct SwrContext;

namespace tolv::record {

struct Screen;

enum class Container { mkv, mp4, webm };

// The container a file name asks for; false with the reason when none, or when this FFmpeg
// lacks its encoders.
bool container_for(const std::string &path, Container *out, std::string *why);

class Video {
  public:
    Video() = default;
    Video(const Video &) = delete;
    Video &operator=(const Video &) = delete;
    ~Video();

    // Creates the file with a picture of 640·scale × 480·scale at fps and the sound at rate.
    bool open(const std::string &path, Container container, int scale, int fps, int32_t rate,
              std::string *why);
    // The screen as the next `count` frames.
    bool frames(const Screen &screen, int64_t count, std::string *why);
    // The last picture again for `count` frames.
    bool repeat(int64_t count, std::string *why);
    // Source samples, in order.
    bool sound(const int16_t *samples, size_t n, std::string *why);
    // Everything pending encoded, the index written and the file closed.
    bool finish(std::string *why);

    int64_t frames_written() const { return next_pts_; }

  private:
    bool encode_picture(std::string *why);
    bool encode_sound(bool flush, std::string *why);
    bool drain(AVCodecContext *codec, AVStream *stream, std::string *why);
    bool write(AVPacket *packet, AVStream *stream, std::string *why);
    bool index_first(std::string *why);
    void release();

    AVFormatContext *format_ = nullptr;
    AVCodecContext *vcodec_ = nullptr, *acodec_ = nullptr;
    AVStream *vstream_ = nullptr, *astream_ = nullptr;
    AVFrame *picture_ = nullptr; // in the encoder's pixel format
    AVFrame *chunk_ = nullptr;   // one encoder frame of sound
    AVPacket *packet_ = nullptr;
    AVPacket *last_ = nullptr; // intra-only encoders: the last picture's packet, to repeat
    AVAudioFifo *fifo_ = nullptr;
    SwsContext *sws_ = nullptr;
    SwrContext *swr_ = nullptr;
    bool intra_ = false;
    bool fragmented_ = false;
    bool header_ = false;
    int64_t next_pts_ = 0, sound_pts_ = 0;
    int chunk_size_ = 0;
    int scale_ = 1;
    std::string path_;
};

} // namespace tolv::record
