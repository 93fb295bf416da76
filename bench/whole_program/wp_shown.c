// SPDX-License-Identifier: GPL-2.0-or-later
/* Counts the pictures the program puts on screen, per picture label: an LD_PRELOAD library
 * that wraps QLabel::setPixmap and, at most every 200 ms, rewrites the file named by
 * WP_SHOWN_STATS with one line per label that was given a picture:
 *
 *   t_ms T
 *   label 0x55d0c1e2f3a0 shown N
 *
 * Frames a capture thread reads but no pump shows do not count, which is the point: this is
 * the shown frame rate. QLabel::setPixmap runs on the GUI thread only, so no lock is needed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { MAX_LABELS = 64 };
static const void *labels[MAX_LABELS];
static long shown[MAX_LABELS];
static int n_labels;
static long long written_ms;

static long long now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

static void write_stats(long long t) {
  const char *path = getenv("WP_SHOWN_STATS");
  if (!path) return;
  char tmp[4096], text[8192];
  int n = snprintf(text, sizeof text, "t_ms %lld\n", t);
  for (int i = 0; i < n_labels && n < (int)sizeof text - 64; ++i)
    n += snprintf(text + n, sizeof text - (size_t)n, "label %p shown %ld\n", labels[i], shown[i]);
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, text, (size_t)n);
  (void)ignored;
  close(fd);
  rename(tmp, path);
}

/* void QLabel::setPixmap(const QPixmap&) */
__attribute__((visibility("default"))) void _ZN6QLabel9setPixmapERK7QPixmap(void *self,
                                                                            const void *pixmap) {
  static void (*real)(void *, const void *);
  if (!real)
    real = (void (*)(void *, const void *))dlsym(RTLD_NEXT, "_ZN6QLabel9setPixmapERK7QPixmap");
  int i = 0;
  while (i < n_labels && labels[i] != self) ++i;
  if (i == n_labels && n_labels < MAX_LABELS) labels[n_labels++] = self;
  if (i < n_labels) ++shown[i];
  long long t = now_ms();
  if (t - written_ms >= 200) {
    written_ms = t;
    write_stats(t);
  }
  real(self, pixmap);
}
