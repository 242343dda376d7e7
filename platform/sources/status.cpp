#include "sources/sources.h"

#include <atomic>
#include <mutex>

#include "console/console.h"

namespace tolv::status {
namespace {
std::mutex m;
std::string current_name, current_state;
std::atomic<uint64_t> changes{0};

void set(std::string &field, const std::string &value) {
    {
        std::lock_guard<std::mutex> lock(m);
        if (field == value) return;
        field = value;
        ++changes;
    }
    events::post(); // the main loop may be waiting; the title is shown from there
}
} // namespace

void set_name(const std::string &name) {
    set(current_name, name);
}
void set_state(const std::string &state) {
    set(current_state, state);
}
void clear() {
    set(current_state, "");
    set(current_name, "");
}

std::string name() {
    std::lock_guard<std::mutex> lock(m);
    return current_name;
}
std::string state() {
    std::lock_guard<std::mutex> lock(m);
    return current_state;
}

std::string title() {
    std::lock_guard<std::mutex> lock(m);
    std::string t = "tolv";
    if (current_name.empty()) return t;
    t += " \u2014 " + current_name;
    if (!current_state.empty()) t += " (" + current_state + ")";
    return t;
}

uint64_t generation() {
    return changes.load();
}

} // namespace tolv::status
