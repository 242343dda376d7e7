#include "record/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "record/picture.h"

namespace tolv::record {
namespace {

struct Kind {
    Container container;
    const char *suffix;
    const char *muxer;
    const char *video[2]; // encoders by name, in preference order
    const char *sound[2];
    AVPixelFormat pixels;
};

const Kind kinds[] = {
    {Container::mkv, ".mkv", "matroska", {"ffv1", nullptr}, {"flac", nullptr}, AV_PIX_FMT_BGR0},
    {Container::mp4, ".mp4", "mp4", {"libx264", "h264"}, {"aac", nullptr}, AV_PIX_FMT_YUV420P},
    {Container::webm,
     ".webm",
     "webm",
     {"libvpx-vp9", nullptr},
     {"libopus", "opus"},
     AV_PIX_FMT_YUV420P},
};

const Kind &kind_of(Container c) {
    for (const Kind &k : kinds)
        if (k.container == c) return k;
    return kinds[0];
}

const AVCodec *encoder(const char *const names[2]) {
    for (int i = 0; i < 2 && names[i]; i++) {
        const AVCodec *c = avcodec_find_encoder_by_name(names[i]);
        if (c) return c;
    }
    return nullptr;
}

std::string error_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

bool fail(std::string *why, const std::string &what, int err) {
    *why = what + ": " + error_text(err);
    return false;
}
// Where the system's own reason says it all (a full disk, a missing folder).
bool fail(std::string *why, int err) {
    *why = error_text(err);
    return false;
}

// The rate the encoder takes nearest above the source's (the highest when none is), or the
// source's own when it takes any.
int sound_rate(const AVCodec *codec, int32_t rate) {
    const int *r = codec->supported_samplerates;
    if (!r) return rate;
    int best = 0, highest = 0;
    for (; *r; r++) {
        if (*r == rate) return rate;
        if (*r > rate && (best == 0 || *r < best)) best = *r;
        highest = std::max(highest, *r);
    }
    return best ? best : highest;
}

AVSampleFormat sound_format(const AVCodec *codec) {
    const AVSampleFormat *f = codec->sample_fmts;
    if (!f) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat *g = f; *g != AV_SAMPLE_FMT_NONE; g++)
        if (*g == AV_SAMPLE_FMT_S16) return *g;
    return *f;
}

int worker_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
}

// The encoder behind Video, through libavformat/libavcodec.
class FfmpegVideo final : public Video {
  public:
    FfmpegVideo() = default;
    FfmpegVideo(const FfmpegVideo &) = delete;
    FfmpegVideo &operator=(const FfmpegVideo &) = delete;
    ~FfmpegVideo() override;

    bool open(const std::string &path, Container container, int scale, int fps, int32_t rate,
              std::string *why) override;
    bool frames(const Screen &screen, int64_t count, std::string *why) override;
    bool repeat(int64_t count, std::string *why) override;
    bool sound(const int16_t *samples, size_t n, std::string *why) override;
    bool finish(std::string *why) override;
    int64_t frames_written() const override { return next_pts_; }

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

bool container_for_file(const std::string &path, Container *out, std::string *why) {
    std::string lower = path;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Kind &k : kinds) {
        const std::string s = k.suffix;
        if (lower.size() <= s.size() || lower.compare(lower.size() - s.size(), s.size(), s) != 0)
            continue;
        if (!encoder(k.video) || !encoder(k.sound)) {
            *why = std::string("this FFmpeg cannot encode ") + k.suffix + " (" + k.video[0] +
                   " and " + k.sound[0] + ")";
            return false;
        }
        *out = k.container;
        return true;
    }
    *why = "the name must end in .mkv (lossless), .mp4 or .webm";
    return false;
}

Video *make() {
    return new FfmpegVideo;
}
} // namespace

FfmpegVideo::~FfmpegVideo() {
    release();
}

void FfmpegVideo::release() {
    if (format_ && format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
    avcodec_free_context(&vcodec_);
    avcodec_free_context(&acodec_);
    av_frame_free(&picture_);
    av_frame_free(&chunk_);
    av_packet_free(&packet_);
    av_packet_free(&last_);
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    sws_freeContext(sws_);
    sws_ = nullptr;
    swr_free(&swr_);
    header_ = false;
}

bool FfmpegVideo::open(const std::string &path, Container container, int scale, int fps, int32_t rate,
                 std::string *why) {
    release();
    path_ = path;
    // The libraries' own chatter would break the rule of one line per problem; what goes
    // wrong is said by the caller, with the library's reason.
    av_log_set_level(AV_LOG_QUIET);
    const Kind &k = kind_of(container);
    int err = avformat_alloc_output_context2(&format_, nullptr, k.muxer, path.c_str());
    if (err < 0) return fail(why, "cannot make the container", err);
    const bool global = format_->oformat->flags & AVFMT_GLOBALHEADER;

    // The picture.
    const AVCodec *vc = encoder(k.video);
    vcodec_ = avcodec_alloc_context3(vc);
    packet_ = av_packet_alloc();
    if (!vcodec_ || !packet_) return fail(why, "cannot set up the encoder", AVERROR(ENOMEM));
    vcodec_->width = 640 * scale;
    vcodec_->height = 480 * scale;
    vcodec_->pix_fmt = k.pixels;
    vcodec_->time_base = AVRational{1, fps};
    vcodec_->framerate = AVRational{fps, 1};
    vcodec_->sample_aspect_ratio = AVRational{1, 1};
    vcodec_->thread_count = worker_threads();
    if (global) vcodec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    switch (container) {
    case Container::mkv:
        // Every frame a key frame: any frame can be decoded (and repeated) on its own.
        vcodec_->gop_size = 1;
        vcodec_->level = 3;
        // Slices are coded side by side, one a thread.
        vcodec_->slices = vcodec_->thread_count >= 6 ? 16 : 4;
        av_opt_set_int(vcodec_->priv_data, "slicecrc", 1, 0);
        break;
    case Container::mp4:
    case Container::webm:
        vcodec_->gop_size = 2 * fps;
        // What players assume of a picture this size; the conversion below follows it.
        vcodec_->colorspace = AVCOL_SPC_BT709;
        vcodec_->color_primaries = AVCOL_PRI_BT709;
        vcodec_->color_trc = AVCOL_TRC_BT709;
        vcodec_->color_range = AVCOL_RANGE_MPEG;
        if (container == Container::mp4) {
            av_opt_set(vcodec_->priv_data, "preset", "veryfast", 0);
            av_opt_set(vcodec_->priv_data, "crf", "18", 0);
        } else {
            av_opt_set(vcodec_->priv_data, "deadline", "realtime", 0);
            av_opt_set_int(vcodec_->priv_data, "cpu-used", 8, 0);
            av_opt_set_int(vcodec_->priv_data, "row-mt", 1, 0);
            av_opt_set_int(vcodec_->priv_data, "crf", 30, 0);
            av_opt_set_int(vcodec_->priv_data, "lag-in-frames", 0, 0);
            vcodec_->bit_rate = 0;
        }
        break;
    }
    err = avcodec_open2(vcodec_, vc, nullptr);
    if (err < 0) return fail(why, std::string("cannot open the ") + vc->name + " encoder", err);
    intra_ = container == Container::mkv && !(vc->capabilities & AV_CODEC_CAP_DELAY);

    scale_ = scale;
    picture_ = av_frame_alloc();
    if (!picture_) return fail(why, AVERROR(ENOMEM));
    picture_->format = k.pixels;
    picture_->width = vcodec_->width;
    picture_->height = vcodec_->height;
    if ((err = av_frame_get_buffer(picture_, 0)) < 0) return fail(why, err);
    if (k.pixels != AV_PIX_FMT_BGR0) {
        // The screen has 16 colours: libswscale converts those, each as a 2 × 2 block, and the
        // picture is made of them.
        sws_ = sws_getContext(32, 2, AV_PIX_FMT_BGR0, 32, 2, k.pixels, SWS_POINT | SWS_ACCURATE_RND,
                              nullptr, nullptr, nullptr);
        if (!sws_) return fail(why, "cannot convert the colours", AVERROR(EINVAL));
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    vstream_ = avformat_new_stream(format_, nullptr);
    if (!vstream_) return fail(why, "cannot add the picture stream", AVERROR(ENOMEM));
    vstream_->time_base = vcodec_->time_base;
    vstream_->avg_frame_rate = vstream_->r_frame_rate = AVRational{fps, 1};
    avcodec_parameters_from_context(vstream_->codecpar, vcodec_);

    // The sound: mono; the lossless container keeps the samples as they are.
    const AVCodec *ac = encoder(k.sound);
    for (int attempt = 0; attempt < 2; attempt++) {
        // FLAC codes most rates; a rate it cannot code goes in as plain PCM, still exact.
        if (attempt == 1) {
            if (container != Container::mkv) break;
            ac = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
            if (!ac) break;
        }
        avcodec_free_context(&acodec_);
        acodec_ = avcodec_alloc_context3(ac);
        if (!acodec_) return fail(why, AVERROR(ENOMEM));
        acodec_->sample_rate = sound_rate(ac, rate);
        acodec_->sample_fmt = sound_format(ac);
        av_channel_layout_default(&acodec_->ch_layout, 1);
        acodec_->time_base = AVRational{1, acodec_->sample_rate};
        if (container != Container::mkv)
            acodec_->bit_rate = container == Container::mp4 ? 160000 : 128000;
        if (global) acodec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (container == Container::webm)
            acodec_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        err = avcodec_open2(acodec_, ac, nullptr);
        if (err >= 0) break;
    }
    if (err < 0)
        return fail(why,
                    std::string("cannot open the ") + ac->name + " encoder at " +
                        std::to_string(rate) + " Hz",
                    err);
    const bool any_size =
        (ac->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || acodec_->frame_size <= 0;
    chunk_size_ = any_size ? 4096 : acodec_->frame_size;
    if (acodec_->sample_rate != rate || acodec_->sample_fmt != AV_SAMPLE_FMT_S16) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        err = swr_alloc_set_opts2(&swr_, &acodec_->ch_layout, acodec_->sample_fmt,
                                  acodec_->sample_rate, &mono, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
        if (err >= 0) err = swr_init(swr_);
        if (err < 0) return fail(why, "cannot resample the sound", err);
    }
    fifo_ = av_audio_fifo_alloc(acodec_->sample_fmt, 1, chunk_size_ * 4);
    chunk_ = av_frame_alloc();
    if (!fifo_ || !chunk_) return fail(why, AVERROR(ENOMEM));
    chunk_->format = acodec_->sample_fmt;
    chunk_->nb_samples = chunk_size_;
    chunk_->sample_rate = acodec_->sample_rate;
    av_channel_layout_copy(&chunk_->ch_layout, &acodec_->ch_layout);
    if ((err = av_frame_get_buffer(chunk_, 0)) < 0) return fail(why, err);
    astream_ = avformat_new_stream(format_, nullptr);
    if (!astream_) return fail(why, "cannot add the sound stream", AVERROR(ENOMEM));
    astream_->time_base = acodec_->time_base;
    avcodec_parameters_from_context(astream_->codecpar, acodec_);

    err = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) return fail(why, err);
    AVDictionary *options = nullptr;
    // An MP4's index is written last, so one cut short (a full disk, a crash) would not play:
    // while it records, each key frame starts a fragment that plays on its own. At the end it
    // becomes one plain index, first in the file.
    fragmented_ = container == Container::mp4;
    if (fragmented_)
        av_dict_set(&options, "movflags", "+frag_keyframe+delay_moov+default_base_moof", 0);
    err = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (err < 0) return fail(why, err);
    header_ = true;
    next_pts_ = sound_pts_ = 0;
    return true;
}

bool FfmpegVideo::frames(const Screen &screen, int64_t count, std::string *why) {
    if (count <= 0) return true;
    // The encoder may still hold the last picture; then this is a fresh buffer.
    if (av_frame_make_writable(picture_) < 0) return fail(why, AVERROR(ENOMEM));
    if (!sws_) {
        paint_bgr0(screen, scale_, picture_->data[0], picture_->linesize[0]);
    } else {
        uint8_t bgr0[2][32 * 4] = {};
        for (int k = 0; k < 16; k++)
            for (int x = 2 * k; x < 2 * k + 2; x++)
                for (int y = 0; y < 2; y++) {
                    bgr0[y][4 * x] = screen.rgb[k][2];
                    bgr0[y][4 * x + 1] = screen.rgb[k][1];
                    bgr0[y][4 * x + 2] = screen.rgb[k][0];
                }
        uint8_t y[2][32], u[16], v[16];
        const uint8_t *in[1] = {bgr0[0]};
        const int in_stride[1] = {32 * 4};
        uint8_t *out[3] = {y[0], u, v};
        const int out_stride[3] = {32, 16, 16};
        sws_scale(sws_, in, in_stride, 0, 2, out, out_stride);
        Colours yuv;
        for (int k = 0; k < 16; k++)
            yuv.y[k] = y[0][2 * k], yuv.u[k] = u[k], yuv.v[k] = v[k];
        paint_yuv420p(screen, scale_, yuv, picture_->data, picture_->linesize);
    }
    if (last_) av_packet_unref(last_);
    if (!encode_picture(why)) return false;
    return repeat(count - 1, why);
}

bool FfmpegVideo::repeat(int64_t count, std::string *why) {
    for (int64_t i = 0; i < count; i++) {
        if (intra_ && last_ && last_->size > 0) {
            // A key frame stands alone: the same picture is the same packet.
            AVPacket *copy = av_packet_clone(last_);
            if (!copy) return fail(why, AVERROR(ENOMEM));
            copy->pts = copy->dts = next_pts_++;
            copy->duration = 1;
            bool ok = write(copy, vstream_, why);
            av_packet_free(&copy);
            if (!ok) return false;
        } else if (!encode_picture(why)) {
            return false;
        }
    }
    return true;
}

bool FfmpegVideo::encode_picture(std::string *why) {
    picture_->pts = next_pts_++;
    int err = avcodec_send_frame(vcodec_, picture_);
    if (err < 0) return fail(why, "cannot encode the picture", err);
    return drain(vcodec_, vstream_, why);
}

bool FfmpegVideo::sound(const int16_t *samples, size_t n, std::string *why) {
    while (n > 0) {
        const int take = static_cast<int>(std::min<size_t>(n, 4096));
        int err;
        if (!swr_) {
            void *planes[1] = {const_cast<int16_t *>(samples)};
            err = av_audio_fifo_write(fifo_, planes, take);
        } else {
            const uint8_t *in[1] = {reinterpret_cast<const uint8_t *>(samples)};
            const int room = swr_get_out_samples(swr_, take);
            if ((err = av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + room)) < 0)
                return fail(why, err);
            uint8_t *out = nullptr;
            if ((err = av_samples_alloc(&out, nullptr, 1, room, acodec_->sample_fmt, 0)) < 0)
                return fail(why, err);
            err = swr_convert(swr_, &out, room, in, take);
            if (err > 0) {
                void *planes[1] = {out};
                err = av_audio_fifo_write(fifo_, planes, err);
            }
            av_freep(&out);
        }
        if (err < 0) return fail(why, "cannot take the sound", err);
        samples += take;
        n -= static_cast<size_t>(take);
        if (!encode_sound(false, why)) return false;
    }
    return true;
}

bool FfmpegVideo::encode_sound(bool flush, std::string *why) {
    int err;
    if (flush && swr_) {
        // What the resampler still holds.
        const int room = swr_get_out_samples(swr_, 0);
        if (room > 0) {
            uint8_t *out = nullptr;
            if ((err = av_samples_alloc(&out, nullptr, 1, room, acodec_->sample_fmt, 0)) < 0)
                return fail(why, err);
            err = swr_convert(swr_, &out, room, nullptr, 0);
            if (err > 0) {
                void *planes[1] = {out};
                av_audio_fifo_write(fifo_, planes, err);
            }
            av_freep(&out);
        }
    }
    const bool short_ok = acodec_->codec->capabilities &
                          (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    for (;;) {
        int have = av_audio_fifo_size(fifo_);
        if (have == 0 || (have < chunk_size_ && !flush)) break;
        const int take = std::min(have, chunk_size_);
        if ((err = av_frame_make_writable(chunk_)) < 0) return fail(why, err);
        chunk_->nb_samples = short_ok ? take : chunk_size_;
        if (take < chunk_size_ && !short_ok)
            av_samples_set_silence(chunk_->data, take, chunk_size_ - take, 1, acodec_->sample_fmt);
        av_audio_fifo_read(fifo_, reinterpret_cast<void **>(chunk_->data), take);
        chunk_->pts = sound_pts_;
        sound_pts_ += chunk_->nb_samples;
        if ((err = avcodec_send_frame(acodec_, chunk_)) < 0)
            return fail(why, "cannot encode the sound", err);
        if (!drain(acodec_, astream_, why)) return false;
    }
    if (flush) {
        if ((err = avcodec_send_frame(acodec_, nullptr)) < 0)
            return fail(why, "cannot encode the sound", err);
        return drain(acodec_, astream_, why);
    }
    return true;
}

bool FfmpegVideo::drain(AVCodecContext *codec, AVStream *stream, std::string *why) {
    for (;;) {
        int err = avcodec_receive_packet(codec, packet_);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) return fail(why, "cannot encode", err);
        if (codec == vcodec_ && intra_) {
            if (!last_) last_ = av_packet_alloc();
            if (last_) {
                av_packet_unref(last_);
                av_packet_ref(last_, packet_);
            }
        }
        if (!write(packet_, stream, why)) return false;
    }
}

bool FfmpegVideo::write(AVPacket *packet, AVStream *stream, std::string *why) {
    AVCodecContext *codec = stream == vstream_ ? vcodec_ : acodec_;
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    int err = av_interleaved_write_frame(format_, packet);
    if (err >= 0 && format_->pb->error < 0) err = format_->pb->error;
    if (err < 0) return fail(why, err);
    return true;
}

bool FfmpegVideo::finish(std::string *why) {
    if (!header_) return true;
    header_ = false;
    bool ok = encode_sound(true, why);
    if (ok) {
        int err = avcodec_send_frame(vcodec_, nullptr);
        ok = err >= 0 ? drain(vcodec_, vstream_, why) : fail(why, "cannot encode", err);
    }
    // The index is written even after a failure, so what reached the file stays playable.
    std::string late;
    int err = av_write_trailer(format_);
    if (err >= 0 && format_->pb->error < 0) err = format_->pb->error;
    if (err < 0 && ok) ok = fail(why, err);
    err = avio_closep(&format_->pb);
    if (err < 0 && ok) ok = fail(why, err);
    release();
    if (ok && fragmented_) ok = index_first(why);
    return ok;
}

// The fragments remuxed into a file with one index ahead of the samples, which then takes the
// recording's place. Only a regular file can be read back; anything else keeps the fragments.
bool FfmpegVideo::index_first(std::string *why) {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const std::string temporary = path_ + ".tolv-index";
    AVFormatContext *in = nullptr, *out = nullptr;
    AVPacket *packet = av_packet_alloc();
    int err = packet ? avformat_open_input(&in, path_.c_str(), nullptr, nullptr) : AVERROR(ENOMEM);
    if (err >= 0) err = avformat_find_stream_info(in, nullptr);
    if (err >= 0) err = avformat_alloc_output_context2(&out, nullptr, "mp4", temporary.c_str());
    for (unsigned i = 0; err >= 0 && i < in->nb_streams; i++) {
        AVStream *o = avformat_new_stream(out, nullptr);
        if (!o) {
            err = AVERROR(ENOMEM);
            break;
        }
        err = avcodec_parameters_copy(o->codecpar, in->streams[i]->codecpar);
        o->codecpar->codec_tag = 0;
        o->time_base = in->streams[i]->time_base;
        o->avg_frame_rate = in->streams[i]->avg_frame_rate;
    }
    if (err >= 0) err = avio_open(&out->pb, temporary.c_str(), AVIO_FLAG_WRITE);
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    if (err >= 0) err = avformat_write_header(out, &options);
    av_dict_free(&options);
    bool begun = err >= 0;
    while (err >= 0) {
        if (av_read_frame(in, packet) < 0) break;
        const AVRational from = in->streams[packet->stream_index]->time_base;
        av_packet_rescale_ts(packet, from, out->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        err = av_interleaved_write_frame(out, packet);
        if (err >= 0 && out->pb->error < 0) err = out->pb->error;
    }
    if (begun) {
        const int trailer = av_write_trailer(out);
        if (err >= 0) err = trailer < 0 ? trailer : out->pb->error;
    }
    if (out && out->pb) {
        const int closed = avio_closep(&out->pb);
        if (err >= 0 && closed < 0) err = closed;
    }
    avformat_free_context(out);
    avformat_close_input(&in);
    av_packet_free(&packet);
    if (err >= 0 && std::rename(temporary.c_str(), path_.c_str()) != 0) err = AVERROR(errno);
    if (err < 0) {
        std::remove(temporary.c_str());
        *why = error_text(err) + "; it is kept as recorded, in fragments, and plays";
        return false;
    }
    return true;
}

} // namespace tolv::record

extern "C" const tolv::record::Encoder *tolv_video_encoder() {
    static const tolv::record::Encoder table = {tolv::record::encoder_version,
                                                tolv::record::container_for_file,
                                                tolv::record::make};
    return &table;
}
