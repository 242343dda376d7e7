#include "sources/server_default.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tolv::card {

// One round of questions: the default source's name, our source output's source index, then
// the descriptions of both. A round is published only whole, and only if no forget() came.
struct ServerDefault::State {
    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    int pending = 0;    // answers of the round still to come
    bool stale = false; // forget() came during the round
    bool known = false;
    View view, next;
    std::string default_name;
    uint32_t stream_index = PA_INVALID_INDEX;
    int stage = 0; // 0: server and outputs asked; 1: descriptions asked
    std::chrono::steady_clock::time_point asked;

    void drop() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
        context = nullptr;
        loop = nullptr;
        pending = 0;
        known = false;
    }

    bool connect() {
        loop = pa_mainloop_new();
        if (!loop) return false;
        context = pa_context_new(pa_mainloop_get_api(loop), "tolv");
        if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            drop();
            return false;
        }
        return true;
    }

    void ask(pa_operation *op) {
        if (!op) return;
        pa_operation_unref(op);
        ++pending;
    }

    void answered() {
        if (--pending > 0) return;
        if (stage == 0) {
            stage = 1;
            if (!default_name.empty())
                ask(pa_context_get_source_info_by_name(context, default_name.c_str(), on_default,
                                                       this));
            if (stream_index != PA_INVALID_INDEX)
                ask(pa_context_get_source_info_by_index(context, stream_index, on_stream, this));
            if (pending > 0) return;
        }
        if (!stale) {
            view = next;
            known = true;
        }
    }

    void start_round() {
        asked = std::chrono::steady_clock::now();
        stage = 0;
        stale = false;
        next = View{};
        default_name.clear();
        stream_index = PA_INVALID_INDEX;
        ask(pa_context_get_server_info(context, on_server, this));
        ask(pa_context_get_source_output_info_list(context, on_output, this));
    }

    static void on_server(pa_context *, const pa_server_info *info, void *user) {
        auto *s = static_cast<State *>(user);
        if (info && info->default_source_name) s->default_name = info->default_source_name;
        s->answered();
    }

    static void on_output(pa_context *, const pa_source_output_info *info, int eol, void *user) {
        auto *s = static_cast<State *>(user);
        if (eol) {
            s->answered();
            return;
        }
        const char *pid =
            info ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
        if (pid && std::atol(pid) == static_cast<long>(getpid())) s->stream_index = info->source;
    }

    static void take(const pa_source_info *info, int eol, State *s, std::string &into) {
        if (eol) {
            s->answered();
            return;
        }
        if (info && info->description) into = info->description;
    }
    static void on_default(pa_context *, const pa_source_info *info, int eol, void *user) {
        auto *s = static_cast<State *>(user);
        take(info, eol, s, s->next.default_source);
    }
    static void on_stream(pa_context *, const pa_source_info *info, int eol, void *user) {
        auto *s = static_cast<State *>(user);
        take(info, eol, s, s->next.stream_source);
    }
};

ServerDefault::ServerDefault() : state_(std::make_unique<State>()) {}

ServerDefault::~ServerDefault() {
    state_->drop();
}

bool ServerDefault::poll(View &view) {
    State &s = *state_;
    if (!s.context && !s.connect()) return false;
    while (pa_mainloop_iterate(s.loop, 0, nullptr) > 0) {
    }
    pa_context_state_t st = pa_context_get_state(s.context);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        s.drop();
        return false;
    }
    // A server that leaves a question unanswered is asked again on a new connection.
    if (s.pending > 0 && std::chrono::steady_clock::now() - s.asked > std::chrono::seconds(2)) {
        s.drop();
        return false;
    }
    if (st == PA_CONTEXT_READY && s.pending == 0) s.start_round();
    if (s.known) view = s.view;
    return s.known;
}

void ServerDefault::forget() {
    state_->stale = true;
    state_->known = false;
}

} // namespace tolv::card
