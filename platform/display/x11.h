// The window's X connection: errors and a lost server end the run through the normal
// shutdown instead of Xlib's exit().
#pragma once
#include <SDL.h>

namespace tolv::display::x11 {
// Once SDL's x11 driver shows the window: Xlib's error handlers become ours.
void guard(SDL_Window *window);
// The server went away or the window was destroyed from outside: nothing of the display may
// be touched any more. Says so on stderr once, and the exit status becomes 1.
bool lost();
// The connection's descriptor, readable when events come; -1 when the window is not on X.
int connection_fd(SDL_Window *window);
} // namespace tolv::display::x11
