// The real window under Xvfb: what it shows, the keys it hands to getch, closing it; and what
// happens where no display can be opened.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/png.h"
#include "support/run.h"

using namespace tolvtest;
using namespace std::chrono_literals;

namespace {

// An X server of our own on a display number it picks itself, so parallel tests never meet.
class Xvfb {
  public:
    explicit Xvfb(const char *screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1), dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
                   "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() { stop(); }
    // The server goes away, as when it crashes or the session ends.
    void stop() {
        if (pid_ > 0) kill(pid_, SIGTERM), waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string &display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a shell command with DISPLAY set; the first line of its standard output.
std::string sh(const std::string &display, const std::string &cmd) {
    std::string full = "DISPLAY=" + display + " " + cmd;
    FILE *p = popen(full.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out.substr(0, out.find('\n'));
}

// The title a window manager shows: the UTF-8 name, as xprop prints it.
std::string window_title(const std::string &display, const std::string &id) {
    std::string line = sh(display, "xprop -id " + id + " -notype _NET_WM_NAME");
    const std::string lead = "_NET_WM_NAME = \"";
    if (line.rfind(lead, 0) != 0 || line.size() < lead.size() + 1) return line;
    return line.substr(lead.size(), line.size() - lead.size() - 1);
}

// A window manager, for what only one does: full screen.
class Openbox {
  public:
    explicit Openbox(const std::string &display) {
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1), dup2(null, 2);
            setenv("DISPLAY", display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Openbox() {
        if (pid_ > 0) kill(pid_, SIGTERM), waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

pid_t spawn_tolv(const std::string &dir, const std::map<std::string, std::string> &env) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        for (auto &[k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        unsetenv("TOLV_KEYS");
        execl(TOLV_BINARY, TOLV_BINARY, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Exit status, or -1 if it had not ended in time (then it is killed).
int wait_exit(pid_t pid, std::chrono::seconds most) {
    auto end = std::chrono::steady_clock::now() + most;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    return -1;
}

std::vector<std::string> getch_lines(const std::string &trace) {
    std::vector<std::string> g;
    for (auto &l : read_lines(trace))
        if (l.rfind("getch ", 0) == 0) g.push_back(l);
    return g;
}

bool wait_for(const std::function<bool()> &done, std::chrono::seconds most) {
    auto end = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

// Last, as its macros (None, Bool, Status) would trip over the headers above.
#include <X11/Xlib.h>

namespace {

// What a window manager sends when the user closes a window.
bool close_window(const std::string &display, unsigned long id) {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    Status ok = XSendEvent(d, id, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return ok != 0;
}

TEST(Display, WindowShowsTheScreenTakesKeysAndClosesThroughTheNormalShutdown) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb could not be started (package xvfb)";
    ASSERT_NE(sh(x.display(), "command -v xdotool"), "") << "xdotool is missing";
    std::string dir = temp_dir("window");
    pid_t pid = spawn_tolv(dir, {{"DISPLAY", x.display()},
                                 {"SDL_VIDEODRIVER", "x11"},
                                 {"TOLV_VIDEO", "window"},
                                 {"TOLV_AUDIO", "tone:1000"},
                                 {"TOLV_PACE", "fast"},
                                 {"TOLV_FAULT", "stall:1"}, // one frame, then a still screen
                                 {"TOLV_TRACE", dir + "/trace.txt"},
                                 {"TOLV_SNAPSHOT", dir + "/end.png"},
                                 {"MESA_SHADER_CACHE_DISABLE", "true"},
                                 {"XDG_CACHE_HOME", dir},
                                 {"ASAN_OPTIONS", "detect_leaks=0"}});
    std::string id = sh(x.display(), "timeout 20 xdotool search --sync --class '^tolv$'");
    ASSERT_FALSE(id.empty()) << "no window of tolv; " << read_file(dir + "/stderr");
    // The title names the source, in UTF-8 for the window manager.
    EXPECT_TRUE(wait_for([&] { return window_title(x.display(), id) == "tolv — tone:1000"; }, 20s))
        << window_title(x.display(), id);
    std::string trace = dir + "/trace.txt";
    ASSERT_TRUE(
        wait_for([&] { return read_file(trace).find("QueueThisBlock") != std::string::npos; }, 20s))
        << "no frame";

    sh(x.display(),
       "xdotool windowfocus --sync " + id + " key --delay 30 z shift+z 5 Return Tab " +
           "BackSpace space space Up Down Left Right ctrl+Left ctrl+Right Home End Prior Next " +
           "Insert Delete F1 F10");
    // Space twice: into the cursor mode and out again, which leaves the screen as it was.
    const std::vector<int> codes = {122, 90, 53, 13, 9, 8,   32, 32,  0, 72, 0, 80,
                                    0,   75, 0,  77, 0, 115, 0,  116, 0, 71, 0, 79,
                                    0,   73, 0,  81, 0, 82,  0,  83,  0, 59, 0, 68};
    std::vector<std::string> want;
    for (int c : codes)
        want.push_back("getch -> " + std::to_string(c));
    wait_for([&] { return getch_lines(trace).size() >= want.size(); }, 20s);
    EXPECT_EQ(getch_lines(trace), want);

    // The arrows redrew the amplitude axis; let a refresh show it, then look.
    std::this_thread::sleep_for(300ms);
    // Pictures have been shown: with no GPU here, by SDL's software renderer, not by GL
    // rasterised in software on Mesa's threads.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/*/comm";
    EXPECT_NE(sh(x.display(), "cat " + tasks + " | grep -c ."), "0");
    EXPECT_EQ(sh(x.display(), "cat " + tasks + " | grep -c llvmpipe"), "0");
    std::string shot = dir + "/window.png";
    sh(x.display(), "/usr/bin/import -window " + id + " png:" + shot);

    // Resized to where a 2x picture no longer fits: 1x, centred, black around it.
    std::string resized = dir + "/resized.png";
    sh(x.display(), "xdotool windowsize --sync " + id + " 700 500");
    std::this_thread::sleep_for(300ms);
    sh(x.display(), "/usr/bin/import -window " + id + " png:" + resized);

    ASSERT_TRUE(close_window(x.display(), std::stoul(id)));
    ASSERT_EQ(wait_exit(pid, 20s), 0) << read_file(dir + "/stderr");
    want.push_back("getch -> 27"); // the close, as Esc
    EXPECT_EQ(getch_lines(trace), want);
    // After the Esc of the close: back to the bar state, then the normal shutdown.
    auto lines = read_lines(trace);
    size_t esc = lines.size();
    while (esc > 0 && lines[esc - 1] != "getch -> 27")
        esc--;
    ASSERT_GT(esc, 0u);
    const std::vector<std::string> tail_prefixes = {
        "outportb 0x3ce 0x01",  "outportb 0x3cf 0x00", "outportb 0x3ce 0x03",
        "outportb 0x3cf 0x00",  "outportb 0x3ce 0x04", "outportb 0x3cf 0x00",
        "outportb 0x3ce 0x05",  "inportb 0x3cf -> ",   "outportb 0x3cf ",
        "outportb 0x3ce 0x08",  "outportb 0x3cf 0xff", "outportb 0x3c4 0x02",
        "outportb 0x3c5 0x01",  "ClosePCMBuffering",   "cMVSetMixerFunction ",
        "cMVSetMixerFunction ", "closegraph"};
    ASSERT_EQ(lines.size() - esc, tail_prefixes.size());
    for (size_t i = 0; i < tail_prefixes.size(); i++)
        EXPECT_EQ(lines[esc + i].rfind(tail_prefixes[i], 0), 0u) << lines[esc + i];

    // The window, at the scale that fits the 1280 x 1024 desktop, is the snapshot scaled.
    RgbPng window = read_rgb_png(shot);
    IndexedPng snap = read_indexed_png(dir + "/end.png");
    ASSERT_EQ(window.width, 1280);
    ASSERT_EQ(window.height, 960);
    ASSERT_EQ(snap.index.size(), 640u * 480u);
    int wrong = 0;
    for (int y = 0; y < 960; y++)
        for (int x2 = 0; x2 < 1280; x2++) {
            const auto &pal = snap.palette[snap.at(x2 / 2, y / 2)];
            const uint8_t *px = &window.rgb[(static_cast<size_t>(y) * 1280 + x2) * 3];
            wrong += px[0] != pal[0] || px[1] != pal[1] || px[2] != pal[2];
        }
    EXPECT_EQ(wrong, 0) << "pixels of the window that differ from the snapshot";

    RgbPng small = read_rgb_png(resized);
    ASSERT_EQ(small.width, 700);
    ASSERT_EQ(small.height, 500);
    wrong = 0;
    for (int y = 0; y < 500; y++)
        for (int x1 = 0; x1 < 700; x1++) {
            int sx = x1 - 30, sy = y - 10;
            bool inside = sx >= 0 && sx < 640 && sy >= 0 && sy < 480;
            std::array<uint8_t, 3> want_px =
                inside ? snap.palette[snap.at(sx, sy)] : std::array<uint8_t, 3>{0, 0, 0};
            const uint8_t *px = &small.rgb[(static_cast<size_t>(y) * 700 + x1) * 3];
            wrong += px[0] != want_px[0] || px[1] != want_px[1] || px[2] != want_px[2];
        }
    EXPECT_EQ(wrong, 0) << "pixels of the resized window that differ from the snapshot";
}

struct NoDisplayCase {
    const char *name;
    std::map<std::string, std::string> env;
    int status;
    const char *message; // how standard error starts; all of it when status is 0
};

// The X server dies, or the window is destroyed from outside: one line, the normal shutdown
// (card closed, mixer levels back, snapshot written) and exit status 1, never Xlib's exit().
TEST(Display, ALostDisplayEndsTheRunThroughTheNormalShutdown) {
    struct Case {
        const char *name;
        bool server_dies;
        const char *said;
    } cases[] = {
        {"the server dies", true, "the connection to the X server broke"},
        {"the window is destroyed from outside", false, "the window was destroyed from outside"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Xvfb x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb could not be started (package xvfb)";
        std::string dir = temp_dir("window-lost");
        std::string trace = dir + "/trace.txt";
        pid_t pid = spawn_tolv(dir, {{"DISPLAY", x.display()},
                                     {"SDL_VIDEODRIVER", "x11"},
                                     {"TOLV_VIDEO", "window"},
                                     {"TOLV_AUDIO", "tone:1000"},
                                     {"TOLV_PACE", "realtime"}, // drawing all the time
                                     {"TOLV_TRACE", trace},
                                     {"TOLV_SNAPSHOT", dir + "/end.png"},
                                     {"MESA_SHADER_CACHE_DISABLE", "true"},
                                     {"XDG_CACHE_HOME", dir},
                                     {"ASAN_OPTIONS", "detect_leaks=0"}});
        std::string id = sh(x.display(), "timeout 20 xdotool search --sync --class '^tolv$'");
        ASSERT_FALSE(id.empty()) << "no window of tolv; " << read_file(dir + "/stderr");
        auto frames = [&] {
            std::string t = read_file(trace);
            size_t n = 0;
            for (size_t at = t.find("complete #"); at != std::string::npos;
                 at = t.find("complete #", at + 1))
                ++n;
            return n;
        };
        ASSERT_TRUE(wait_for([&] { return frames() >= 4; }, 20s)) << "no frames";
        if (c.server_dies)
            x.stop();
        else
            sh(x.display(), "xdotool windowclose " + id);
        EXPECT_EQ(wait_exit(pid, 30s), 1) << read_file(dir + "/stderr");
        std::string err = read_file(dir + "/stderr");
        EXPECT_NE(
            err.find("tolv: lost the display '" + x.display() + "': " + c.said + "; ending\n"),
            std::string::npos)
            << err;
        EXPECT_EQ(err.find("X Error"), std::string::npos) << err; // Xlib's own report: no
        auto lines = read_lines(trace);
        ASSERT_GE(lines.size(), 4u);
        std::vector<std::string> tail(lines.end() - 4, lines.end());
        EXPECT_EQ(tail,
                  (std::vector<std::string>{"ClosePCMBuffering", "cMVSetMixerFunction 32 0 6 -> 0",
                                            "cMVSetMixerFunction 32 0 13 -> 0", "closegraph"}));
        EXPECT_EQ(read_indexed_png(dir + "/end.png").width, 640) << "no snapshot";
    }
}

TEST(Display, WithoutADisplay) {
    unsetenv("DISPLAY"), unsetenv("WAYLAND_DISPLAY"), unsetenv("SDL_VIDEODRIVER");
    const NoDisplayCase cases[] = {
        {"window asked for",
         {{"TOLV_VIDEO", "window"}},
         1,
         "tolv: TOLV_VIDEO=window: no display can be opened"},
        {"auto falls back to headless", {{"TOLV_VIDEO", "auto"}}, 0, ""},
        {"unset is auto", {}, 0, ""},
        {"auto with an unreachable X server", {{"DISPLAY", ":65000"}}, 0, ""},
        {"window with an unreachable X server",
         {{"TOLV_VIDEO", "window"}, {"DISPLAY", ":65000"}},
         1,
         "tolv: TOLV_VIDEO=window: no display can be opened"},
        {"auto with a driver that shows nothing", {{"SDL_VIDEODRIVER", "offscreen"}}, 0, ""},
        {"window with a driver that shows nothing",
         {{"TOLV_VIDEO", "window"}, {"SDL_VIDEODRIVER", "dummy"}},
         1,
         "tolv: TOLV_VIDEO=window: no display can be opened (SDL_VIDEODRIVER=dummy shows nothing)"},
        {"unknown display",
         {{"TOLV_VIDEO", "glass"}},
         1,
         "tolv: unknown TOLV_VIDEO 'glass'; accepted: auto, window, terminal, headless"},
        {"terminal asked for, output not a terminal",
         {{"TOLV_VIDEO", "terminal"}},
         1,
         "tolv: TOLV_VIDEO=terminal: no display can be opened (standard output is not a "
         "terminal)"},
        {"terminal asked for, standard output taken by the export",
         {{"TOLV_VIDEO", "terminal"}, {"TOLV_EXPORT", "-"}},
         1,
         "tolv: TOLV_VIDEO=terminal: standard output carries the frames of TOLV_EXPORT=-"},
        {"auto, and nothing keeps a picture",
         {{"TOLV_SNAPSHOT", ""}},
         0,
         "tolv: no display: running headless; set TOLV_SNAPSHOT=… to keep a picture\n"},
        {"headless asked for: no need to say so",
         {{"TOLV_VIDEO", "headless"}, {"TOLV_SNAPSHOT", ""}},
         0,
         ""},
        {"scale not a number", {{"TOLV_SCALE", "2x"}}, 1, "tolv: TOLV_SCALE '2x'"},
        {"scale zero",
         {{"TOLV_SCALE", "0"}},
         1,
         "tolv: TOLV_SCALE '0' is not a whole scale "
         "factor; accepted: 1 to 16"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = temp_dir("nodisplay");
        std::map<std::string, std::string> env = {{"TOLV_AUDIO", "tone:1000"},
                                                  {"TOLV_PACE", "fast"},
                                                  {"TOLV_KEYS", "Esc"},
                                                  {"TOLV_TRACE", dir + "/trace.txt"},
                                                  {"TOLV_SNAPSHOT", dir + "/end.png"}};
        for (auto &[k, v] : c.env)
            env[k] = v;
        if (!c.env.count("TOLV_VIDEO")) unsetenv("TOLV_VIDEO");
        RunResult r = run_tolv({}, env, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string trace = read_file(dir + "/trace.txt");
        if (c.status) {
            EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            // Refused before the card or its mixer is touched.
            EXPECT_EQ(trace.find("MVInitMixerCode"), std::string::npos);
            EXPECT_EQ(trace.find("OpenPCMBuffering"), std::string::npos);
        } else {
            EXPECT_EQ(r.err, c.message);
            if (!env["TOLV_SNAPSHOT"].empty()) {
                EXPECT_EQ(read_indexed_png(dir + "/end.png").index.size(), 640u * 480u);
            }
        }
    }
}

} // namespace

struct DesktopCase {
    const char *name;
    const char *screen; // Xvfb's
    const char *scale;  // TOLV_SCALE, "" for none
    int width, height;  // of the window that opens
    const char *err;
};

TEST(Display, WindowFitsTheDesktopShrinksTheScreenAndTogglesFullScreen) {
    const DesktopCase cases[] = {
        {"a desktop smaller than the screen", "320x240x24", "", 320, 240, ""},
        {"a scale on a desktop smaller than the screen", "320x240x24", "2", 320, 240,
         "tolv: TOLV_SCALE=2 does not fit the 320x240 desktop; the screen shrunk to 320x240\n"},
        {"a scale larger than the desktop holds", "1280x1024x24", "3", 1280, 960,
         "tolv: TOLV_SCALE=3 does not fit the 1280x1024 desktop; scale 2 used\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Xvfb x(c.screen);
        ASSERT_FALSE(x.display().empty()) << "Xvfb could not be started (package xvfb)";
        std::string dir = temp_dir("window-fit");
        std::map<std::string, std::string> env = {{"DISPLAY", x.display()},
                                                  {"SDL_VIDEODRIVER", "x11"},
                                                  {"TOLV_VIDEO", "window"},
                                                  {"TOLV_AUDIO", "tone:1000"},
                                                  {"TOLV_PACE", "fast"},
                                                  {"TOLV_FAULT", "stall:1"},
                                                  {"TOLV_TRACE", dir + "/trace.txt"},
                                                  {"TOLV_SNAPSHOT", dir + "/end.png"},
                                                  {"MESA_SHADER_CACHE_DISABLE", "true"},
                                                  {"XDG_CACHE_HOME", dir},
                                                  {"ASAN_OPTIONS", "detect_leaks=0"}};
        if (*c.scale)
            env["TOLV_SCALE"] = c.scale;
        else
            unsetenv("TOLV_SCALE");
        pid_t pid = spawn_tolv(dir, env);
        std::string id = sh(x.display(), "timeout 20 xdotool search --sync --class '^tolv$'");
        ASSERT_FALSE(id.empty()) << read_file(dir + "/stderr");
        std::string trace = dir + "/trace.txt";
        ASSERT_TRUE(wait_for(
            [&] { return read_file(trace).find("QueueThisBlock") != std::string::npos; }, 20s));
        auto geometry = [&] {
            return sh(x.display(), "xwininfo -id " + id +
                                       " | awk '/Width:/{w=$2} /Height:/{h=$2} "
                                       "END{print w \"x\" h}'");
        };
        auto full = [&] {
            return sh(x.display(), "xprop -id " + id + " _NET_WM_STATE").find("FULLSCREEN") !=
                   std::string::npos;
        };
        std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_TRUE(wait_for([&] { return geometry() == size; }, 20s)) << geometry();
        EXPECT_EQ(window_title(x.display(), id), "tolv — tone:1000");

        if (c.width == 320) {
            // The whole screen, halved: each pixel is the mean of the 2 x 2 it stands for.
            std::this_thread::sleep_for(300ms);
            std::string shot = dir + "/window.png";
            sh(x.display(), "/usr/bin/import -window " + id + " png:" + shot);
            kill(pid, SIGTERM);
            ASSERT_EQ(wait_exit(pid, 20s), 0) << read_file(dir + "/stderr");
            IndexedPng snap = read_indexed_png(dir + "/end.png");
            RgbPng window = read_rgb_png(shot);
            ASSERT_EQ(window.width, 320);
            ASSERT_EQ(window.height, 240);
            int wrong = 0;
            for (int y = 0; y < 240; y++)
                for (int x2 = 0; x2 < 320; x2++)
                    for (int k = 0; k < 3; k++) {
                        int lo = 255, hi = 0;
                        for (int dy = 0; dy < 2; dy++)
                            for (int dx = 0; dx < 2; dx++) {
                                int v = snap.palette[snap.at(2 * x2 + dx, 2 * y + dy)][k];
                                lo = std::min(lo, v), hi = std::max(hi, v);
                            }
                        int v = window.rgb[(static_cast<size_t>(y) * 320 + x2) * 3 + k];
                        wrong += v < lo - 1 || v > hi + 1;
                    }
            EXPECT_EQ(wrong, 0) << "components of the window outside the pixels they stand for";
        } else {
            // A window manager from here on: F11 and Alt+Enter belong to the window, full
            // screen and back, and are never keys of the program.
            Openbox wm(x.display());
            ASSERT_TRUE(wait_for(
                [&] {
                    return sh(x.display(), "xprop -id " + id + " WM_STATE | grep -o Normal") ==
                           "Normal";
                },
                20s))
                << "no window manager took the window (package openbox)";
            sh(x.display(), "xdotool windowactivate --sync " + id);
            ASSERT_FALSE(full());
            sh(x.display(), "xdotool key F11");
            EXPECT_TRUE(wait_for(full, 20s)) << "F11: full screen";
            sh(x.display(), "xdotool key F11");
            EXPECT_TRUE(wait_for([&] { return !full(); }, 20s)) << "F11 again: a window";
            sh(x.display(), "xdotool key alt+Return");
            EXPECT_TRUE(wait_for(full, 20s)) << "Alt+Enter: full screen";
            EXPECT_TRUE(wait_for([&] { return geometry() == "1280x1024"; }, 20s)) << geometry();
            sh(x.display(), "xdotool key Escape");
            ASSERT_EQ(wait_exit(pid, 20s), 0) << read_file(dir + "/stderr");
            EXPECT_EQ(getch_lines(trace), std::vector<std::string>{"getch -> 27"});
        }
        EXPECT_EQ(read_file(dir + "/stderr"), c.err);
    }
}
