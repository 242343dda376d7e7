#include "sources/server_default.h"

#include <pulse/pulseaudio.h>

namespace tolv::card {

struct ServerDefault::State {
    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    bool asking = false; // a question to the server is under way
    bool known = false;
    std::string description;

    void drop() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
        context = nullptr;
        loop = nullptr;
        asking = known = false;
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

    static void on_source(pa_context *, const pa_source_info *info, int eol, void *user) {
        auto *s = static_cast<State *>(user);
        if (eol) {
            s->asking = false;
            return;
        }
        if (info && info->description) {
            s->description = info->description;
            s->known = true;
        }
    }

    static void on_server(pa_context *c, const pa_server_info *info, void *user) {
        auto *s = static_cast<State *>(user);
        pa_operation *op = nullptr;
        if (!info || !info->default_source_name) s->known = false;
        if (info && info->default_source_name)
            op = pa_context_get_source_info_by_name(c, info->default_source_name, on_source, s);
        if (op)
            pa_operation_unref(op);
        else
            s->asking = false;
    }
};

ServerDefault::ServerDefault() : state_(std::make_unique<State>()) {}

ServerDefault::~ServerDefault() {
    state_->drop();
}

bool ServerDefault::poll(std::string &description) {
    State &s = *state_;
    if (!s.context && !s.connect()) return false;
    while (pa_mainloop_iterate(s.loop, 0, nullptr) > 0) {
    }
    pa_context_state_t st = pa_context_get_state(s.context);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        s.drop();
        return false;
    }
    if (st == PA_CONTEXT_READY && !s.asking) {
        if (pa_operation *op = pa_context_get_server_info(s.context, State::on_server, &s)) {
            pa_operation_unref(op);
            s.asking = true;
        }
    }
    if (s.known) description = s.description;
    return s.known;
}

} // namespace tolv::card
