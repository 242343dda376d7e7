// The PulseAudio server's default capture device, asked of the server itself: SDL's pulse
// driver keeps its own idea of it, which goes stale under PipeWire's pulse server.
#pragma once
#include <memory>
#include <string>

namespace tolv::card {

class ServerDefault {
  public:
    ServerDefault();
    ~ServerDefault();
    ServerDefault(const ServerDefault &) = delete;
    ServerDefault &operator=(const ServerDefault &) = delete;

    // Never waits. The default source's description (the name SDL gives it) as last heard;
    // false while nothing is known (no server, or no answer yet). Reconnects by itself.
    bool poll(std::string &description);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tolv::card
