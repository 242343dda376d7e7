// The process as a whole: how signals end it, what its exit status says, and files that are
// written without ever holding the program past a quit.
#pragma once
#include <cstdio>
#include <string>

namespace tolv::process {

// One line on stderr, "tolv: " and the text: the form of every line the platform adds.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// SIGINT, SIGTERM and SIGHUP ask the program to quit (the console turns that into Esc); their
// handlers are in place before anything else runs, and SIGPIPE is ignored.
bool quit_signalled();
// For programs that run the analyser's parts more than once: forget a quit signal and the
// failures below.
void restart();

// Async-signal-safe undo (the terminal's settings), run when a signal ends the process; at
// most a few.
void on_fatal_signal(void (*undo)());

// Something the user asked to be written (a trace, snapshot, dump, standard output) was not
// written fully: the run still ends normally, and its exit status becomes 1. One line on
// stderr names what and why.
void write_failed(const char *what, const char *path, const char *reason);
// The run ends normally but did not go as asked (the display was lost): exit status 1. The
// caller has said why.
void run_failed();
bool any_write_failed();

// Opens path for writing ("w", truncating) as a stream whose writes wait for a slow reader
// (a FIFO, a pipe) only until a quit signal; null, with the reason in *why, when it cannot.
FILE *open_output(const char *path, std::string *why);
// A descriptor for reading path, waiting for a FIFO's writer only until a quit signal.
int open_input(const char *path, std::string *why);

} // namespace tolv::process
