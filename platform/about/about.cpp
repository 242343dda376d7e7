#include "about/about.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolv::about {

const char *version() {
    return TOLV_VERSION;
}

// Kept short; the manual (man tolv) tells each in full. Every variable here is also in the
// README's table and the manual; a test compares the three lists.
static const char help_tail[] = R"(
Environment:
  TOLV_AUDIO       source: device, device:NAME, file:PATH, loop:PATH, play:PATH,
                   tone:F[:A], sweep:F1:F2:SECONDS[:A], noise[:A], demo, none
                   (default device);
                   list prints the capture devices
  TOLV_PACE        realtime, fast  (default realtime)
  TOLV_VIDEO       auto, window, terminal, headless  (default auto)
  TOLV_SCALE       window or video scale factor 1-16  (default: fits the
                   desktop; 2 for a video)
  TOLV_KEYS        key script, or @PATH
  TOLV_SNAPSHOT    PNG written when graphics mode ends
  TOLV_TRACE       file for the call trace
  TOLV_RECORD      video of every frame with the sound: .mkv, .mp4, .webm
  TOLV_RECORD_FPS  the video's frame rate 1-240  (default 60)
  TOLV_EXPORT      every frame's numbers: JSON lines, .csv, or - for stdout
  SDL_AUDIODRIVER  SDL's audio driver, obeyed when set  (default: pulseaudio,
                   else pipewire, else alsa)
  TOLV_FAULT       card faults: open, format, record, queue:N, stall:N

Keys:
  Up, Down         slide the amplitude scale
  Left, Right      widen or narrow the amplitude scale
  X, Y             frequency, amplitude axis: linear or logarithmic
  W                next window function
  0 3 6 9 1        tilt of 0, 3, 6, 9, 12 dB per octave
  Space            hold the display and show the cursor: Left, Right move it,
                   Ctrl+Left, Ctrl+Right by ten bins; Space or X resumes
  Q, E, Esc        quit
  F11, Alt+Enter   full screen on or off (window)
  Ctrl+Z           suspend (terminal); fg resumes

Settings are read from TOLV.INI in the current directory; switches override it.
See man tolv for the whole manual.)";

void print_help_tail() {
    puts(help_tail);
}

// The process's last exit handler checks standard output, for every way out alike.
void exit_after_output() {
    exit(0);
}

} // namespace tolv::about
