/* Key-to-frame latency of a window: presses a key through XTEST and times how long until the
 * window's contents next change (a DAMAGE report), again and again.
 *
 *   key_latency WINDOW-ID COUNT KEY [KEY...]    keys by keysym name, taken in turn
 *
 * Prints one latency in milliseconds a line; a press that changed nothing within a second
 * prints "none". */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Waits for a damage report on the window until the deadline; 1 if one came. */
static int damaged(Display *d, int damage_event, double deadline) {
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == damage_event + XDamageNotify) return 1;
        }
        double left = deadline - now_ms();
        if (left <= 0) return 0;
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, (int)left + 1);
    }
}

/* Takes every report now waiting, then holds until none has come for quiet_ms. */
static void settle(Display *d, int damage_event, Damage damage, double quiet_ms) {
    do
        XDamageSubtract(d, damage, None, None);
    while (damaged(d, damage_event, now_ms() + quiet_ms));
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: key_latency WINDOW-ID COUNT KEY [KEY...]\n");
        return 2;
    }
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "key_latency: cannot open the display\n");
        return 1;
    }
    int damage_event, damage_error, xtest_event, xtest_error, major, minor;
    if (!XDamageQueryExtension(d, &damage_event, &damage_error) ||
        !XTestQueryExtension(d, &xtest_event, &xtest_error, &major, &minor)) {
        fprintf(stderr, "key_latency: the server lacks DAMAGE or XTEST\n");
        return 1;
    }
    Window w = (Window)strtoul(argv[1], NULL, 0);
    int count = atoi(argv[2]);
    Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    for (int i = 0; i < count; i++) {
        KeyCode key = XKeysymToKeycode(d, XStringToKeysym(argv[3 + i % (argc - 3)]));
        /* A still window first: the analyser's own frames must not count as the key's. */
        settle(d, damage_event, damage, 150);
        double start = now_ms();
        XTestFakeKeyEvent(d, key, True, CurrentTime);
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        XFlush(d);
        if (damaged(d, damage_event, start + 1000))
            printf("%.2f\n", now_ms() - start);
        else
            printf("none\n");
        fflush(stdout);
    }
    XDamageDestroy(d, damage);
    XCloseDisplay(d);
    return 0;
}
