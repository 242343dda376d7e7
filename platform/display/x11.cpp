#include "display/x11.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "process/process.h"

namespace tolv::display::x11 {
namespace {
Window ours = 0;
std::string where;
const char *why = nullptr; // set once the display is lost
bool said = false;

// An error about our window means it is gone; any other is not worth ending the run for.
int on_error(Display *, XErrorEvent *e) {
    if (ours && e->resourceid == ours && !why) why = "the window was destroyed from outside";
    return 0;
}
int on_io_error(Display *) {
    if (!why) why = "the connection to the X server broke";
    return 0;
}
// Returning from here keeps Xlib from calling exit(); the connection is dead from now on.
void on_io_exit(Display *, void *) {}
} // namespace

void guard(SDL_Window *window) {
    why = nullptr, said = false, ours = 0;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    // The library SDL loaded for its driver, found, not linked: tolv itself needs no Xlib.
    void *xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return;
    auto set_error = reinterpret_cast<decltype(&XSetErrorHandler)>(dlsym(xlib, "XSetErrorHandler"));
    auto set_io =
        reinterpret_cast<decltype(&XSetIOErrorHandler)>(dlsym(xlib, "XSetIOErrorHandler"));
    auto set_io_exit =
        reinterpret_cast<decltype(&XSetIOErrorExitHandler)>(dlsym(xlib, "XSetIOErrorExitHandler"));
    auto display_string =
        reinterpret_cast<decltype(&XDisplayString)>(dlsym(xlib, "XDisplayString"));
    dlclose(xlib); // SDL keeps it loaded
    // Without the exit handler (Xlib before 1.7) a lost server would still end the process.
    if (!set_error || !set_io || !set_io_exit || !display_string) return;
    Display *d = info.info.x11.display;
    ours = info.info.x11.window;
    const char *name = display_string(d);
    where = name ? name : "";
    set_error(on_error);
    set_io(on_io_error);
    set_io_exit(d, on_io_exit, nullptr);
}

bool lost() {
    if (!why) return false;
    if (!said) {
        said = true;
        std::fprintf(stderr, "tolv: lost the display '%s': %s; ending\n", where.c_str(), why);
        process::run_failed();
    }
    return true;
}
int connection_fd(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
    return ConnectionNumber(info.info.x11.display);
}

} // namespace tolv::display::x11
