// SPDX-License-Identifier: GPL-2.0-or-later
/* Asks a window, over and over, whether it is alive, the way a desktop's window manager
 * does (_NET_WM_PING), and reports the longest time the window took to answer.
 *
 *   wp_ping WINDOW_ID SECONDS
 *
 * The toolkit answers pings on its GUI thread, from its event loop, so an answer that takes
 * long means the program handled no window events in that time. One ping is in flight at a
 * time; the next goes 20 ms after an answer. A ping still unanswered at the end counts with
 * the time it has waited so far. Prints: pings N answered A longest_ms L median_ms M */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WINDOW_ID SECONDS\n", argv[0]);
    return 2;
  }
  Window win = (Window)strtoul(argv[1], NULL, 0);
  double duration = atof(argv[2]) * 1e3;
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "wp_ping: cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
  /* The toolkit sends its answer to the root window for StructureNotify (or a window
   * manager's SubstructureRedirect) listeners. */
  XSelectInput(dpy, root, StructureNotifyMask);

  size_t cap = 4096, n = 0;
  double *lat = malloc(cap * sizeof *lat);
  unsigned long serial = 0;
  double start = now_ms(), sent = 0, next = start;
  int waiting = 0;
  size_t pings = 0;
  double longest = 0;
  for (;;) {
    double t = now_ms();
    if (t - start >= duration) break;
    if (!waiting && t >= next) {
      XEvent e;
      memset(&e, 0, sizeof e);
      e.xclient.type = ClientMessage;
      e.xclient.window = win;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = (long)ping;
      e.xclient.data.l[1] = (long)++serial; /* stands for the timestamp; echoed back */
      e.xclient.data.l[2] = (long)win;
      XSendEvent(dpy, win, False, NoEventMask, &e);
      XFlush(dpy);
      sent = now_ms();
      waiting = 1;
      pings++;
    }
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == ClientMessage && e.xclient.message_type == protocols &&
          (Atom)e.xclient.data.l[0] == ping && (unsigned long)e.xclient.data.l[1] == serial &&
          waiting) {
        double l = now_ms() - sent;
        if (n == cap) lat = realloc(lat, (cap *= 2) * sizeof *lat);
        lat[n++] = l;
        if (l > longest) longest = l;
        waiting = 0;
        next = now_ms() + 20;
      }
    }
    struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, 5);
  }
  if (waiting && now_ms() - sent > longest) longest = now_ms() - sent;
  qsort(lat, n, sizeof *lat, cmp);
  printf("pings %zu answered %zu longest_ms %.0f median_ms %.1f\n", pings, n, longest,
         n ? lat[n / 2] : -1.0);
  XCloseDisplay(dpy);
  free(lat);
  return n ? 0 : 1;
}
