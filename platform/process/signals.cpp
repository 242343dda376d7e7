// Signals: the quit signals become a request the console reads, SIGPIPE is ignored (a failed
// write is handled where it happens), and every other signal that ends the process first
// undoes what must not outlive it.
#include <SDL.h>
#include <signal.h>
#include <time.h>

#include <atomic>

#include "console/console.h"
#include "process/process.h"

namespace tolv::process {
namespace {

std::atomic<bool> quit{false};
std::atomic<int64_t> quit_at_ms{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "set from a signal handler");

constexpr int max_undo = 4;
std::atomic<void (*)()> undo[max_undo];
struct sigaction previous[NSIG];

void undo_all() {
    for (auto &u : undo)
        if (void (*f)() = u.load()) f();
}

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The first quit signal is a quit like Esc. One that comes two seconds after it finds the
// program not ending: then it ends at once, as it would by default.
void on_quit(int sig) {
    int64_t first = quit_at_ms.load();
    if (!quit.exchange(true)) {
        quit_at_ms.store(now_ms());
        events::post(); // the main thread may be asleep in a wait for keys
        return;
    }
    if (first == 0 || now_ms() - first < 2000) return;
    undo_all();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_fatal(int sig, siginfo_t *info, void *) {
    undo_all();
    sigaction(sig, &previous[sig], nullptr);
    // A fault returns and faults again into the old handler; anything else is raised again
    // and acts once this handler returns.
    bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (!fault || info->si_code <= 0) raise(sig);
}

// Every signal whose default action ends the process, but the quit signals and SIGPIPE.
void guard_fatal_signals() {
    int list[] = {SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU,
                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
    auto guard = [](int sig) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
        struct sigaction sa = {};
        sa.sa_sigaction = on_fatal;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        if (sigaction(sig, &sa, &previous[sig]) != 0) previous[sig] = old;
    };
    for (int sig : list)
        guard(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        guard(sig);
}

// Before main and before any library starts a thread: a signal in the first moments is a
// quit too, and no library's own handlers take these signals (SDL's would swallow them).
__attribute__((constructor(110))) void install() {
    struct sigaction sa = {};
    sa.sa_handler = on_quit;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigset_t quits;
    sigemptyset(&quits);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&quits, sig);
    }
    // A quit signal that was blocked by whoever started us, and is perhaps already pending.
    sigprocmask(SIG_UNBLOCK, &quits, nullptr);
    signal(SIGPIPE, SIG_IGN);
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
}

} // namespace

bool quit_signalled() {
    return quit.load(std::memory_order_relaxed);
}

void on_fatal_signal(void (*f)()) {
    static bool guarded = false;
    for (auto &u : undo) {
        void (*expected)() = nullptr;
        if (u.load() == f) break;
        if (u.compare_exchange_strong(expected, f)) break;
    }
    if (!guarded) {
        guarded = true;
        guard_fatal_signals();
    }
}

namespace detail {
void restart_signals() {
    quit.store(false);
    quit_at_ms.store(0);
}
} // namespace detail

} // namespace tolv::process
