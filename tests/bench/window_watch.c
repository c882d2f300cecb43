/* Starts a program on the X display and prints, in seconds, how long it took
 * until it mapped its first top-level window, then its resident memory in
 * KiB once it has settled for the given milliseconds; then ends it.
 *   window_watch SETTLE_MS PROGRAM [ARGUMENTS...]
 * The watch is set on the root window before the program starts, so no map
 * is missed and no polling adds to the figure. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static long rssKib(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status))
        if (strncmp(line, "VmRSS:", 6) == 0)
            kib = strtol(line + 6, NULL, 10);
    fclose(status);
    return kib;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: window_watch SETTLE_MS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const long settleMs = strtol(argv[1], NULL, 10);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_watch: no display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    const double start = now();
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double shown = -1;
    while (shown < 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect)
            shown = now() - start;
    }
    struct timespec settle = { settleMs / 1000, (settleMs % 1000) * 1000000L };
    nanosleep(&settle, NULL);
    const long kib = rssKib(child);
    kill(child, SIGTERM);
    const struct timespec tick = { 0, 20000000L };
    for (int i = 0; i < 50 && waitpid(child, NULL, WNOHANG) == 0; ++i)
        nanosleep(&tick, NULL);
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    printf("%.4f %ld\n", shown, kib);
    XCloseDisplay(display);
    return 0;
}
