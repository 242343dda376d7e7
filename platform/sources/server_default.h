// What the PulseAudio server itself says of capture, asked directly: SDL's pulse driver keeps
// its own idea of the default device, which goes stale under PipeWire's pulse server, and
// never learns that the server moved its stream to another source.
#pragma once
#include <memory>
#include <string>

namespace tolv::card {

class ServerDefault {
  public:
    // One whole answer of the server; names as SDL gives them (descriptions).
    struct View {
        std::string default_source; // empty when the server has none
        std::string stream_source;  // where this process's capture stream is; empty if none
    };

    ServerDefault();
    ~ServerDefault();
    ServerDefault(const ServerDefault &) = delete;
    ServerDefault &operator=(const ServerDefault &) = delete;

    // Never waits. The latest whole answer asked after the last forget(); false while there is
    // none (no server, or no answer yet). Reconnects by itself.
    bool poll(View &view);
    // Answers under way describe a stream that is gone: the next one counts.
    void forget();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tolv::card
