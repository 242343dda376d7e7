// Window display: an SDL2 window showing the screen scaled by a whole factor, and its keys.
#include <SDL.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "console/console.h"
#include "display/backend.h"
#include "display/fit.h"
#include "display/x11.h"
#include "sources/sources.h"
#include "vga/vga.h"

namespace tolv::display {
namespace {

SDL_Window *window = nullptr;
SDL_Renderer *renderer = nullptr;
SDL_Texture *texture = nullptr;
Uint32 interval_ms = 16, last_present = 0;
bool exposed = true, quit = false;
bool uploaded = false; // the texture holds the whole screen; a renderer's reset loses it
int x_fd = -1;         // the X connection, which turns readable when events come
uint64_t titled = 0;   // the status generation the title shows

// Window keys, waiting for the console.
keys::Key keyring[256];
unsigned key_head = 0, key_tail = 0;

void push(keys::Key k) {
    if (key_tail - key_head < std::size(keyring)) keyring[key_tail++ % std::size(keyring)] = k;
}

// Tries a video driver that really talks to a display: with none named, SDL would settle for
// its offscreen driver and a window nobody sees.
bool init_video(std::string *why) {
    const char *named = std::getenv("SDL_VIDEODRIVER");
    if (named && *named) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            *why = std::string(named) + ": " + SDL_GetError();
            return false;
        }
        const char *driver = SDL_GetCurrentVideoDriver();
        if (driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"))) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            *why = std::string("SDL_VIDEODRIVER=") + named + " shows nothing";
            return false;
        }
        return true;
    }
    // Only where a display is named: probing elsewhere makes the libraries talk on stderr.
    const char *drivers[][2] = {{"x11", "DISPLAY"}, {"wayland", "WAYLAND_DISPLAY"}};
    for (auto [driver, variable] : drivers) {
        const char *where = std::getenv(variable);
        if (!where || !*where) {
            *why += std::string(why->empty() ? "" : "; ") + variable + " is not set";
            continue;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
        *why += std::string(why->empty() ? "" : "; ") + driver + ": " + SDL_GetError();
    }
    return false;
}

// The usable desktop, or 0 x 0 when the driver cannot say.
SDL_Rect desktop() {
    SDL_Rect r{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) r = SDL_Rect{0, 0, 0, 0};
    return r;
}

// The window's first size: the scale asked for, reduced to what the desktop holds (said on
// stderr), else the largest that fits; on a desktop smaller than the screen, the screen
// shrunk into it.
Fit first_size(const Options &options) {
    SDL_Rect d = desktop();
    if (d.w <= 0 || d.h <= 0) {
        int k = options.scale ? options.scale : 1;
        return Fit{vga::width * k, vga::height * k};
    }
    int most = std::min(d.w / vga::width, d.h / vga::height);
    if (most < 1) {
        Fit f = fit_within(d.w, d.h);
        if (options.scale)
            std::fprintf(stderr,
                         "tolv: TOLV_SCALE=%d does not fit the %dx%d desktop; the screen shrunk "
                         "to %dx%d\n",
                         options.scale, d.w, d.h, f.w, f.h);
        return f;
    }
    int k = options.scale ? options.scale : most;
    if (k > most) {
        std::fprintf(stderr, "tolv: TOLV_SCALE=%d does not fit the %dx%d desktop; scale %d used\n",
                     k, d.w, d.h, most);
        k = most;
    }
    return Fit{vga::width * k, vga::height * k};
}

// Whole multiples while the window holds the whole screen; shrunk smoothly below that, so
// the picture is never cropped and its thin lines stay visible.
void fit_renderer() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    bool whole = w >= vga::width && h >= vga::height;
    SDL_RenderSetIntegerScale(renderer, whole ? SDL_TRUE : SDL_FALSE);
    SDL_SetTextureScaleMode(texture, whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
}

void toggle_full_screen() {
    bool full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    exposed = true;
}

// Mesa's software rasterisers, which SDL counts as accelerated GL: on them SDL's own software
// renderer costs a fraction of the CPU.
bool software_gl(SDL_Renderer *r) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(r, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char *(*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned gl_renderer = 0x1F01;
    const unsigned char *name = get_string ? get_string(gl_renderer) : nullptr;
    if (!name) return false;
    const char *n = reinterpret_cast<const char *>(name);
    return std::strstr(n, "llvmpipe") || std::strstr(n, "softpipe") || std::strstr(n, "Software");
}

// A GPU that GL could use has a render node; without one GL is software through and through.
bool render_node() {
    for (int k = 128; k < 136; k++)
        if (access(("/dev/dri/renderD" + std::to_string(k)).c_str(), F_OK) == 0) return true;
    return false;
}

// The GPU's renderer where there is one, else SDL's software renderer drawing straight into
// the window's own framebuffer, without loading GL at all where no render node says there is a
// GPU. SDL_RENDER_DRIVER, when set, is the user's choice.
SDL_Renderer *make_renderer() {
    const char *named = std::getenv("SDL_RENDER_DRIVER");
    if (named && *named) return SDL_CreateRenderer(window, -1, 0);
    SDL_Renderer *r = render_node() ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (r && !software_gl(r)) return r;
    if (r) SDL_DestroyRenderer(r);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

bool open_window(const Options &options, std::string *why) {
    // Signals belong to the console, which turns them into Esc.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Xlib converts the UTF-8 title through the locale's character set: in the C locale the
    // dash is lost, and with it the whole title.
    if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    if (!init_video(why)) return false;
    Fit size = first_size(options);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    titled = status::generation();
    window = SDL_CreateWindow(status::title().c_str(), SDL_WINDOWPOS_CENTERED,
                              SDL_WINDOWPOS_CENTERED, size.w, size.h, SDL_WINDOW_RESIZABLE);
    if (window) renderer = make_renderer();
    if (renderer) {
        SDL_RenderSetLogicalSize(renderer, vga::width, vga::height);
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    vga::width, vga::height);
    }
    if (texture) fit_renderer();
    if (!texture) {
        *why = SDL_GetError();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        renderer = nullptr, window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_DisplayMode mode;
    int rate = SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0
                   ? mode.refresh_rate
                   : 60;
    interval_ms = static_cast<Uint32>(1000 / rate);
    last_present = SDL_GetTicks() - interval_ms;
    exposed = true, quit = false, uploaded = false;
    key_head = key_tail = 0;
    SDL_StartTextInput();
    x11::guard(window);
    x_fd = x11::connection_fd(window);
    return true;
}

void close_window() {
    // A lost display is left as it is: every call would reach the dead connection.
    if (x11::lost()) {
        texture = nullptr, renderer = nullptr, window = nullptr;
        return;
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    texture = nullptr, renderer = nullptr, window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// False for the window's own keys, which the program never sees.
bool key_down(const SDL_Keysym &k) {
    bool ctrl = k.mod & KMOD_CTRL;
    if (k.sym == SDLK_F11 ||
        ((k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) && (k.mod & KMOD_ALT))) {
        toggle_full_screen();
        return false;
    }
    switch (k.sym) {
    case SDLK_ESCAPE:
        push(keys::plain(27));
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        push(keys::plain(13));
        break;
    case SDLK_TAB:
        push(keys::plain(9));
        break;
    case SDLK_BACKSPACE:
        push(keys::plain(8));
        break;
    case SDLK_UP:
        push(keys::extended(keys::Up));
        break;
    case SDLK_DOWN:
        push(keys::extended(keys::Down));
        break;
    case SDLK_LEFT:
        push(keys::extended(ctrl ? keys::CtrlLeft : keys::Left));
        break;
    case SDLK_RIGHT:
        push(keys::extended(ctrl ? keys::CtrlRight : keys::Right));
        break;
    case SDLK_HOME:
        push(keys::extended(keys::Home));
        break;
    case SDLK_END:
        push(keys::extended(keys::End));
        break;
    case SDLK_PAGEUP:
        push(keys::extended(keys::PgUp));
        break;
    case SDLK_PAGEDOWN:
        push(keys::extended(keys::PgDn));
        break;
    case SDLK_INSERT:
        push(keys::extended(keys::Ins));
        break;
    case SDLK_DELETE:
        push(keys::extended(keys::Del));
        break;
    default:
        if (k.sym >= SDLK_F1 && k.sym <= SDLK_F10)
            push(keys::extended(static_cast<uint8_t>(keys::F1 + k.sym - SDLK_F1)));
        // Control letters give their control codes; without Ctrl, text input brings the character.
        else if (ctrl && k.sym >= SDLK_a && k.sym <= SDLK_z)
            push(keys::plain(static_cast<uint8_t>(k.sym - SDLK_a + 1)));
        break;
    }
    return true;
}

// Converts and uploads the rows that changed (all of them when `all`), one rectangle a run of
// rows, then shows the picture.
void present(const bool *changed, bool all) {
    uint8_t rgb[16][3];
    vga::palette(rgb);
    uint32_t colour[16];
    for (int s = 0; s < 16; s++)
        colour[s] = 0xFF000000u | rgb[s][0] << 16 | rgb[s][1] << 8 | rgb[s][2];
    uint8_t slot[vga::width];
    for (int y = 0; y < vga::height;) {
        if (!all && !changed[y]) {
            y++;
            continue;
        }
        int end = y + 1;
        while (end < vga::height && (all || changed[end]))
            end++;
        SDL_Rect rows{0, y, vga::width, end - y};
        void *pixels;
        int pitch;
        if (SDL_LockTexture(texture, &rows, &pixels, &pitch) != 0) return;
        for (int r = y; r < end; r++) {
            auto *out = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(pixels) +
                                                     static_cast<ptrdiff_t>(r - y) * pitch);
            vga::row_slots(r, slot);
            for (int x = 0; x < vga::width; x++)
                out[x] = colour[slot[x]];
        }
        SDL_UnlockTexture(texture);
        y = end;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

void pump_window() {
    if (x11::lost()) {
        if (!quit) events::post();
        quit = true; // the normal shutdown, as a closed window
        return;
    }
    SDL_Event e;
    bool keyed = false;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            quit = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                quit = true;
            else
                exposed = true; // shown, exposed, resized: draw again
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) fit_renderer();
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            uploaded = false, exposed = true;
            break;
        case SDL_KEYDOWN:
            keyed = key_down(e.key.keysym) || keyed;
            break;
        case SDL_TEXTINPUT:
            for (const char *c = e.text.text; *c; c++)
                if (*c >= 32 && *c <= 126)
                    push(keys::plain(static_cast<uint8_t>(*c))), keyed = true;
            break;
        default:
            break;
        }
    }
    if (keyed || quit) events::post();
    if (status::generation() != titled) {
        titled = status::generation();
        SDL_SetWindowTitle(window, status::title().c_str());
    }
    // At most one picture per refresh of the monitor, and only when there is something new.
    Uint32 now = SDL_GetTicks();
    static bool changed[vga::height];
    if (now - last_present >= interval_ms) {
        const bool any = vga::take_changed(changed);
        if (any || exposed) {
            present(changed, !uploaded);
            exposed = false;
            uploaded = true;
            last_present = now;
        }
    }
}

// Pumped every few milliseconds where the events' descriptor is not known (or the server is
// gone and the descriptor with it).
int window_event_fd() {
    return x_fd >= 0 && !x11::lost() ? x_fd : -2;
}

// Events that reached the client already no descriptor shows: they are due now. Otherwise a
// changed picture is due when the refresh interval since the last one is over.
std::chrono::steady_clock::time_point window_due() {
    const auto now = std::chrono::steady_clock::now();
    if (x11::lost()) return now + std::chrono::milliseconds(interval_ms);
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return now;
    if (!exposed && !vga::has_changed()) return std::chrono::steady_clock::time_point::max();
    const Uint32 since = SDL_GetTicks() - last_present;
    return now + std::chrono::milliseconds(since >= interval_ms ? 0 : interval_ms - since);
}

bool pop_window_key(keys::Key *out) {
    if (key_head == key_tail) return false;
    *out = keyring[key_head++ % std::size(keyring)];
    return true;
}

bool window_quit() {
    return quit;
}

} // namespace

const Backend window_backend = {.name = "window",
                                .description = "an SDL2 window",
                                .is_window = true,
                                .open = open_window,
                                .close = close_window,
                                .pump = pump_window,
                                .pop_key = pop_window_key,
                                .quit_requested = window_quit,
                                .event_fd = window_event_fd,
                                .due = window_due};
} // namespace tolv::display
