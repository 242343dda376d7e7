#include "console/keys.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "process/process.h"

namespace tolv::keys {
namespace {

struct Named {
    const char *name;
    Key key;
};

constexpr Named names[] = {
    {"Esc", plain(27)},
    {"Space", plain(32)},
    {"Enter", plain(13)},
    {"Tab", plain(9)},
    {"Backspace", plain(8)},
    {"Up", extended(Up)},
    {"Down", extended(Down)},
    {"Left", extended(Left)},
    {"Right", extended(Right)},
    {"Ctrl+Left", extended(CtrlLeft)},
    {"Ctrl+Right", extended(CtrlRight)},
    {"Home", extended(Home)},
    {"End", extended(End)},
    {"PgUp", extended(PgUp)},
    {"PgDn", extended(PgDn)},
    {"Ins", extended(Ins)},
    {"Del", extended(Del)},
};

const char accepted[] = "items are: a printable character, Esc, Space, Enter, Tab, Backspace, Up, "
                        "Down, Left, Right, Ctrl+Left, Ctrl+Right, Home, End, PgUp, PgDn, Ins, "
                        "Del, F1...F10, wait:N, sleep:MS, snap:PATH";

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// A whole number of at most nine digits, so it always fits.
bool number(std::string_view s, uint32_t *out) {
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (uint32_t)(c - '0');
    }
    *out = v;
    return true;
}

// "wait:", "sleep:", "snap:" in any case; the rest of the word after the colon in *rest.
bool prefixed(std::string_view word, std::string_view prefix, std::string_view *rest) {
    if (word.size() < prefix.size() || !same_text(word.substr(0, prefix.size()), prefix))
        return false;
    *rest = word.substr(prefix.size());
    return true;
}

bool item(std::string_view word, Item *out, std::string *error) {
    std::string_view rest;
    if (prefixed(word, "wait:", &rest) || prefixed(word, "sleep:", &rest)) {
        bool wait = std::tolower((unsigned char)word[1]) == 'a';
        out->kind = wait ? Item::Wait : Item::Sleep;
        if (number(rest, &out->count)) return true;
        *error = "key script item '" + std::string(word) + "': " +
                 (wait ? "wait:N takes a whole number of blocks"
                       : "sleep:MS takes a whole number of milliseconds") +
                 " below 1000000000";
        return false;
    }
    if (prefixed(word, "snap:", &rest)) {
        out->kind = Item::Snap;
        out->path = std::string(rest);
        if (!rest.empty()) return true;
        *error = "key script item 'snap:' names no file; snap:PATH takes the PNG's path";
        return false;
    }
    out->kind = Item::Press;
    if (key_named(word, &out->key)) return true;
    *error = "unknown key script item '" + std::string(word) + "'; " + accepted;
    return false;
}

} // namespace

bool key_named(std::string_view name, Key *key) {
    if (name.size() == 1 && name[0] > 32 && name[0] < 127) {
        *key = plain((uint8_t)name[0]);
        return true;
    }
    for (const Named &n : names) {
        if (same_text(name, n.name)) {
            *key = n.key;
            return true;
        }
    }
    // F1..F10
    if ((name.size() == 2 || name.size() == 3) && (name[0] == 'F' || name[0] == 'f')) {
        uint32_t n;
        if (number(name.substr(1), &n) && n >= 1 && n <= 10 && name[1] != '0') {
            *key = extended((uint8_t)(F1 + n - 1));
            return true;
        }
    }
    return false;
}

bool parse(std::string_view text, std::vector<Item> *items, std::string *error) {
    items->clear();
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace((unsigned char)text[i])) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < text.size() && !std::isspace((unsigned char)text[j]))
            j++;
        Item it;
        if (!item(text.substr(i, j - i), &it, error)) return false;
        items->push_back(std::move(it));
        i = j;
    }
    return true;
}

// Read once, from anything that can be read (a file, a pipe, a FIFO, /dev/stdin), never
// beyond the longest script, and never past a quit signal.
bool load(const char *value, std::vector<Item> *items, std::string *error) {
    if (value[0] != '@') return parse(value, items, error);
    const char *path = value + 1;
    auto refuse = [&](const std::string &why) {
        *error = std::string("cannot read key script '") + path + "': " + why;
        return false;
    };
    std::string why;
    int fd = process::open_input(path, &why);
    if (fd < 0) return refuse(why);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return refuse(std::strerror(EISDIR));
    }
    std::string text;
    char buf[65536];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) == 0) {
            if (!process::quit_signalled()) continue;
            ::close(fd);
            return refuse("a quit came before its end");
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return refuse(std::strerror(e));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > max_script_bytes) {
            ::close(fd);
            return refuse("longer than 1 MiB; a key script is at most that");
        }
    }
    ::close(fd);
    return parse(text, items, error);
}

Script::Script(std::vector<Item> items, Clock::time_point start)
    : items_(std::move(items)), mark_time_(start) {}

Script::State Script::advance(const Now &now, std::vector<std::string> *snaps) {
    while (pos_ < items_.size()) {
        const Item &it = items_[pos_];
        switch (it.kind) {
        case Item::Press:
            return Ready;
        case Item::Wait:
            if (now.blocks >= mark_blocks_ + it.count) {
                mark_blocks_ += it.count;
            } else if (now.stopped) {
                mark_blocks_ = now.blocks;
            } else {
                return Held;
            }
            mark_time_ = now.time;
            break;
        case Item::Sleep:
            if (now.time < mark_time_ + std::chrono::milliseconds(it.count)) return Held;
            mark_time_ += std::chrono::milliseconds(it.count);
            mark_blocks_ = now.blocks;
            break;
        case Item::Snap:
            snaps->push_back(it.path);
            break;
        }
        pos_++;
    }
    return Ended;
}

Script::Clock::time_point Script::due() const {
    if (pos_ < items_.size() && items_[pos_].kind == Item::Sleep)
        return mark_time_ + std::chrono::milliseconds(items_[pos_].count);
    return Clock::time_point::max();
}

void Script::take(const Now &now) {
    pos_++;
    mark_blocks_ = now.blocks;
    mark_time_ = now.time;
}

} // namespace tolv::keys
