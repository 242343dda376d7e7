#include "support/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tolvtest {
namespace {

std::vector<std::string> mp4_boxes(const std::string &path) {
    std::vector<std::string> boxes;
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return boxes;
    unsigned char h[16];
    long at = 0;
    while (std::fseek(f.get(), at, SEEK_SET) == 0 && std::fread(h, 1, 8, f.get()) == 8) {
        uint64_t size = (uint64_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        boxes.emplace_back(reinterpret_cast<char *>(h + 4), 4);
        if (size == 1) {
            if (std::fread(h + 8, 1, 8, f.get()) != 8) break;
            size = 0;
            for (int i = 8; i < 16; i++)
                size = size << 8 | h[i];
        }
        if (size < 8) break;
        at += static_cast<long>(size);
    }
    return boxes;
}

} // namespace

DecodedVideo decode_video(const std::string &path, const std::set<int64_t> &keep) {
    av_log_set_level(AV_LOG_QUIET);
    DecodedVideo out;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closer(&format,
                                                                            avformat_close_input);
    if (avformat_find_stream_info(format, nullptr) < 0)
        throw std::runtime_error("no stream information in " + path);
    out.container = format->iformat->name;
    out.duration = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;

    std::vector<AVCodecContext *> codecs(format->nb_streams, nullptr);
    auto free_codecs = [&] {
        for (AVCodecContext *&c : codecs)
            avcodec_free_context(&c);
    };
    for (unsigned i = 0; i < format->nb_streams; i++) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        out.codecs.push_back(avcodec_get_name(par->codec_id));
        const AVCodec *dec = avcodec_find_decoder(par->codec_id);
        if (!dec) continue;
        codecs[i] = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(codecs[i], par);
        if (avcodec_open2(codecs[i], dec, nullptr) < 0) {
            free_codecs();
            throw std::runtime_error("cannot open the decoder of stream " + std::to_string(i));
        }
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *sws = nullptr;
    auto take = [&](unsigned s) {
        AVCodecContext *c = codecs[s];
        const AVRational tb = format->streams[s]->time_base;
        while (avcodec_receive_frame(c, frame) == 0) {
            const double end =
                static_cast<double>(frame->best_effort_timestamp + frame->pkt_duration) * tb.num /
                tb.den;
            if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
                out.width = frame->width;
                out.height = frame->height;
                out.picture_end = std::max(out.picture_end, end);
                if (keep.count(out.frame_count)) {
                    sws = sws_getCachedContext(
                        sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                        frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND,
                        nullptr, nullptr, nullptr);
                    std::vector<uint8_t> rgb(static_cast<size_t>(frame->width) * frame->height * 3);
                    uint8_t *planes[1] = {rgb.data()};
                    int strides[1] = {frame->width * 3};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                    out.kept.push_back(std::move(rgb));
                    out.kept_index.push_back(out.frame_count);
                }
                ++out.frame_count;
            } else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
                out.sample_rate = frame->sample_rate;
                out.sound_end =
                    std::max(out.sound_end,
                             static_cast<double>(frame->best_effort_timestamp) * tb.num / tb.den +
                                 static_cast<double>(frame->nb_samples) / frame->sample_rate);
                out.sample_count += frame->nb_samples;
                if (frame->format == AV_SAMPLE_FMT_S16) {
                    const int16_t *s = reinterpret_cast<const int16_t *>(frame->data[0]);
                    out.samples.insert(out.samples.end(), s, s + frame->nb_samples);
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const unsigned s = static_cast<unsigned>(packet->stream_index);
        if (s < codecs.size() && codecs[s]) {
            out.bad_packets += avcodec_send_packet(codecs[s], packet) < 0;
            take(s);
        }
        av_packet_unref(packet);
    }
    for (unsigned s = 0; s < codecs.size(); s++)
        if (codecs[s]) {
            avcodec_send_packet(codecs[s], nullptr);
            take(s);
        }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    free_codecs();
    if (std::strstr(out.container.c_str(), "mp4")) out.top_boxes = mp4_boxes(path);
    return out;
}

} // namespace tolvtest
