// SPDX-License-Identifier: GPL-2.0-or-later
/* Virtual V4L2 cameras for a process that has none: loaded with LD_PRELOAD, it makes
 * /dev/video{N} exist for the configured indices and answers the V4L2 calls that a capture
 * library issues (open, ioctl, mmap, select, poll, close) as a UVC webcam would, with frames
 * paced at the configured rate. Every other file and descriptor goes to the real libc.
 *
 * A device file descriptor is a real memfd, so descriptor numbers are unique, close() is real,
 * and mapping a buffer is a real mapping of that memfd at the buffer's offset.
 * Configuration and control files: see README.md beside this file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>

#include "vcam_layout.h"

#define VCAM_EXPORT __attribute__((visibility("default")))

enum {
  MAX_DEVICES = 64, /* /dev/video0-63; the marks carry the index's low four bits */
  MAX_MODES = 16,
  MAX_FDS = 4096,
  MAX_BUFFERS = 32,
  PATTERN_PERIOD = 256, /* pixels after which the background gradient repeats */
  NOISE_POOL = 65536,
  CONTROL_RECHECK_NS = 10 * 1000 * 1000,
  WAIT_SLICE_NS = 20 * 1000 * 1000, /* longest sleep before control files are looked at again */
};

static const int64_t NS_PER_S = 1000000000LL;

/* ---------------------------------------------------------------- real libc */

struct real_fns {
  int (*open)(const char *, int, ...);
  int (*open64)(const char *, int, ...);
  int (*openat)(int, const char *, int, ...);
  int (*openat64)(int, const char *, int, ...);
  int (*open_2)(const char *, int);
  int (*open64_2)(const char *, int);
  int (*openat_2)(int, const char *, int);
  int (*openat64_2)(int, const char *, int);
  int (*close)(int);
  int (*ioctl)(int, unsigned long, ...);
  void *(*mmap)(void *, size_t, int, int, int, off_t);
  void *(*mmap64)(void *, size_t, int, int, int, off64_t);
  ssize_t (*read)(int, void *, size_t);
  int (*select)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
  int (*poll)(struct pollfd *, nfds_t, int);
  int (*access)(const char *, int);
  int (*stat)(const char *, struct stat *);
  int (*stat64)(const char *, struct stat64 *);
};

static struct real_fns real;
static pthread_once_t real_once = PTHREAD_ONCE_INIT;

static int stat_fallback(const char *path, struct stat *st) {
  return fstatat(AT_FDCWD, path, st, 0);
}
static int stat64_fallback(const char *path, struct stat64 *st) {
  return fstatat64(AT_FDCWD, path, st, 0);
}

static void load_real(void) {
#define LOAD(field, name) real.field = (__typeof__(real.field))dlsym(RTLD_NEXT, name)
  LOAD(open, "open");
  LOAD(open64, "open64");
  LOAD(openat, "openat");
  LOAD(openat64, "openat64");
  LOAD(open_2, "__open_2");
  LOAD(open64_2, "__open64_2");
  LOAD(openat_2, "__openat_2");
  LOAD(openat64_2, "__openat64_2");
  LOAD(close, "close");
  LOAD(ioctl, "ioctl");
  LOAD(mmap, "mmap");
  LOAD(mmap64, "mmap64");
  LOAD(read, "read");
  LOAD(select, "select");
  LOAD(poll, "poll");
  LOAD(access, "access");
  LOAD(stat, "stat");
  LOAD(stat64, "stat64");
#undef LOAD
  /* glibc before 2.33 exports stat only as __xstat: fall back to what it is built on. */
  if (!real.stat) real.stat = stat_fallback;
  if (!real.stat64) real.stat64 = stat64_fallback;
}

static void ensure_real(void) { pthread_once(&real_once, load_real); }

/* ---------------------------------------------------------------- state */

/* One mode a device offers: a format at a size and a rate. */
struct vmode {
  uint32_t pixfmt;
  int width, height, fps;
};

struct device {
  int configured;
  int meta; /* the metadata node a UVC camera has beside its picture node: QUERYCAP only */
  int index;
  struct vmode modes[MAX_MODES]; /* as ENUM_FMT/FRAMESIZES/FRAMEINTERVALS list them */
  int nmodes;
  int width, height, fps; /* the current mode, set by S_FMT and S_PARM */
  uint32_t pixfmt;        /* what the device delivers: YUYV, BGR24, MJPEG or H.264 */
  uint32_t render_fmt;    /* what frames are drawn in: pixfmt, BGR24 to be JPEG-encoded, or YUYV
                             to be H.264-encoded */
  uint32_t bytesperline, sizeimage;
  uint8_t *scratch;  /* MJPEG, H.264: the drawn frame before encoding */
  int64_t encode_ns; /* MJPEG, H.264: CPU time spent encoding (for ORVANTA_VCAM_STATS) */
  /* H.264: the camera's encoder, made at the first frame of a stream and used only by the
   * thread that dequeues (the one open file holding the buffers), outside the lock. */
  AVCodecContext *h264;
  AVFrame *h264_picture;
  AVPacket *h264_packet;
  int key_due;       /* the next frame encoded is an IDR: a new stream, or FORCE_KEY_FRAME */
  uint64_t frames;   /* sensor frames produced since the device first streamed */
  struct vfd *owner; /* the open file that holds the buffers, as V4L2 allows only one */
  int32_t ctrl[24];
  uint8_t *pattern; /* one row of background, PATTERN_PERIOD + width pixels, native format */
  int64_t control_checked;
  int stalled, vanished;
  int dim;   /* videoN.dim: little light, so auto exposure may lengthen the frame period */
  int still; /* videoN.still: the scene stands still, but for its noise */
  uint64_t still_frame;    /* the frame it stands still at */
  unsigned generation;     /* counts unplugs: files opened before the last one are dead */
  uint64_t dequeued;       /* frames handed to the program (for ORVANTA_VCAM_STATS) */
  int64_t longest_wait_ns; /* longest select/poll call that waited on this device */
};

enum buf_state { BUF_DEQUEUED, BUF_QUEUED, BUF_DONE };

struct vbuf {
  enum buf_state state;
  uint64_t order; /* queue position: lower was queued or filled first */
  uint64_t frame;
  int64_t stamp_ns;
  int rendered;
  uint32_t bytesused; /* once rendered: the frame's size (a JPEG's varies) */
  int key;            /* H.264, once rendered: an IDR access unit (else a P-frame) */
};

struct vfd {
  int fd;
  dev_t st_dev;
  ino_t st_ino;
  struct device *dev;
  int dead; /* the device was unplugged while this file was open */
  unsigned generation;
  unsigned nbuf;
  size_t stride; /* bytes between buffers in the memfd, page aligned */
  uint8_t *map;  /* our own writable view of all buffers */
  size_t map_len;
  struct vbuf bufs[MAX_BUFFERS];
  uint64_t next_order;
  int streaming;
  int paused;
  int64_t paused_at; /* when the stall began */
  int64_t reserved;  /* bus bytes per second this file holds while it streams */
  int64_t t0;        /* time of tick 0 of the current run */
  uint64_t tick;     /* next tick of the current run, due at t0 + tick / fps */
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct device devices[MAX_DEVICES];
/* The USB bus all devices share (ORVANTA_VCAM_BUS): bytes per second, 0 for no limit. */
static int64_t bus_budget;
static int64_t bus_used;
static struct vfd *fd_table[MAX_FDS];
/* Read without the lock on every call through the interposed functions: 1 where fd_table may
 * hold an entry, so the common case (no virtual device involved) costs one load. */
static unsigned char fd_hint[MAX_FDS];
static int config_loaded;
static char control_dir[1024];
static char stats_path[1024];
static int64_t stats_written;
static int trace;
static uint8_t noise_mask = 0x07;
static uint8_t *noise_pool;
/* Per thread: MJPEG frames are drawn without the lock, on every reading thread at once. */
static _Thread_local uint64_t rng_state;

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * NS_PER_S + ts.tv_nsec;
}

static uint64_t next_random(void) {
  if (!rng_state) /* a thread's first draw: seeded apart from every other thread's */
    rng_state = 0x9E3779B97F4A7C15ULL ^ (uint64_t)now_ns() ^ (uint64_t)(uintptr_t)&rng_state;
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return rng_state;
}

static void log_line(const char *fmt, ...) {
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(msg, sizeof msg - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > (int)sizeof msg - 2) n = (int)sizeof msg - 2;
  msg[n++] = '\n';
  ssize_t ignored = write(2, msg, (size_t)n);
  (void)ignored;
}

/* ---------------------------------------------------------------- stats */

enum { STATS_PERIOD_NS = 200 * 1000 * 1000 };

/* Rewrites the ORVANTA_VCAM_STATS file (at most every 200 ms unless forced), through a
 * temporary file and a rename so that a reader never sees half of it. */
static void write_stats_locked(int64_t now, int force) {
  if (!stats_path[0] || (!force && now - stats_written < STATS_PERIOD_NS)) return;
  stats_written = now;
  char text[4096];
  int n = snprintf(text, sizeof text, "t_ms %lld\n", (long long)(now / 1000000));
  for (int i = 0; i < MAX_DEVICES && n < (int)sizeof text - 128; ++i) {
    const struct device *d = &devices[i];
    if (!d->configured) continue;
    n += snprintf(text + n, sizeof text - (size_t)n,
                  "video%d dequeued %llu frames %llu longest_wait_ms %lld encode_ms %lld\n",
                  d->index, (unsigned long long)d->dequeued, (unsigned long long)d->frames,
                  (long long)(d->longest_wait_ns / 1000000), (long long)(d->encode_ns / 1000000));
  }
  char tmp[1100];
  snprintf(tmp, sizeof tmp, "%s.tmp", stats_path);
  int saved = errno;
  int fd = real.open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t ignored = write(fd, text, (size_t)n);
    (void)ignored;
    real.close(fd);
    rename(tmp, stats_path);
  }
  errno = saved;
}

/* ---------------------------------------------------------------- frames */

static int triangle(int i, int period) { /* 0..255..0 over one period */
  i %= period;
  if (i < 0) i += period;
  int half = period / 2;
  return i < half ? i * 255 / half : (period - i) * 255 / half;
}

static void bgr_to_yuv(int b, int g, int r, int *y, int *u, int *v) {
  *y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  *u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
  *v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

static void background_colour(const struct device *d, int i, int *b, int *g, int *r) {
  int phase = d->index * 37;
  *b = 40 + triangle(i + phase, PATTERN_PERIOD) * 170 / 255;
  *g = 40 + triangle(i + phase + PATTERN_PERIOD / 3, PATTERN_PERIOD) * 170 / 255;
  *r = 40 + triangle(i + phase + 2 * PATTERN_PERIOD / 3, PATTERN_PERIOD) * 170 / 255;
}

static int bytes_per_pixel(const struct device *d) {
  return d->render_fmt == V4L2_PIX_FMT_BGR24 ? 3 : 2;
}

static int build_pattern(struct device *d) {
  int n = PATTERN_PERIOD + d->width + 2;
  d->pattern = malloc((size_t)n * 3);
  if (!d->pattern) return -1;
  for (int i = 0; i + 1 < n; i += 2) {
    int b0, g0, r0, b1, g1, r1;
    background_colour(d, i, &b0, &g0, &r0);
    background_colour(d, i + 1, &b1, &g1, &r1);
    if (d->render_fmt == V4L2_PIX_FMT_BGR24) {
      uint8_t *p = d->pattern + (size_t)i * 3;
      p[0] = (uint8_t)b0;
      p[1] = (uint8_t)g0;
      p[2] = (uint8_t)r0;
      p[3] = (uint8_t)b1;
      p[4] = (uint8_t)g1;
      p[5] = (uint8_t)r1;
    } else {
      int y0, u0, v0, y1, u1, v1;
      bgr_to_yuv(b0, g0, r0, &y0, &u0, &v0);
      bgr_to_yuv(b1, g1, r1, &y1, &u1, &v1);
      uint8_t *p = d->pattern + (size_t)i * 2;
      p[0] = (uint8_t)y0;
      p[1] = (uint8_t)((u0 + u1) / 2);
      p[2] = (uint8_t)y1;
      p[3] = (uint8_t)((v0 + v1) / 2);
    }
  }
  return 0;
}

static void fill_span(const struct device *d, uint8_t *row, int x0, int x1, int b, int g, int r) {
  if (x0 < 0) x0 = 0;
  if (x1 > d->width) x1 = d->width;
  if (d->render_fmt == V4L2_PIX_FMT_BGR24) {
    for (int x = x0; x < x1; ++x) {
      row[3 * x] = (uint8_t)b;
      row[3 * x + 1] = (uint8_t)g;
      row[3 * x + 2] = (uint8_t)r;
    }
  } else {
    int y, u, v;
    bgr_to_yuv(b, g, r, &y, &u, &v);
    for (int x = x0 & ~1; x < x1 && x + 1 < d->width; x += 2) {
      row[2 * x] = (uint8_t)y;
      row[2 * x + 1] = (uint8_t)u;
      row[2 * x + 2] = (uint8_t)y;
      row[2 * x + 3] = (uint8_t)v;
    }
  }
}

static void fill_grey(const struct device *d, uint8_t *row, int x0, int x1, int level) {
  if (d->render_fmt == V4L2_PIX_FMT_BGR24) {
    memset(row + 3 * x0, level, (size_t)(x1 - x0) * 3);
  } else {
    for (int x = x0; x < x1; ++x) {
      row[2 * x] = (uint8_t)level;
      row[2 * x + 1] = 128;
    }
  }
}

static void xor_noise(uint8_t *row, const uint8_t *noise, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) { /* a word at a time: this loop is most of the cost of a frame */
    uint64_t a, b;
    memcpy(&a, row + i, 8);
    memcpy(&b, noise + i, 8);
    a ^= b;
    memcpy(row + i, &a, 8);
  }
  for (; i < n; ++i) row[i] ^= noise[i];
}

/* A frame: the gradient drifting diagonally, a square on a Lissajous path, per-frame noise
 * over both, then the marks. Cost is close to one copy of the frame. */
static void render_frame(const struct device *d, uint8_t *dst, uint64_t frame) {
  const int bpp = bytes_per_pixel(d);
  const size_t row_bytes = (size_t)d->width * bpp; /* rows are packed */
  const int side = d->height / 4 > 8 ? d->height / 4 : 8;
  const int sx =
      (int)((uint64_t)triangle((int)(frame * 3 % 1020), 1020) * (uint64_t)(d->width - side) / 255);
  const int sy =
      (int)((uint64_t)triangle((int)(frame * 5 % 700), 700) * (uint64_t)(d->height - side) / 255);
  int sb, sg, sr;
  background_colour(d, (int)(frame * 2) + PATTERN_PERIOD / 2, &sb, &sg, &sr);
  sb = 255 - sb;
  sg = 255 - sg;
  sr = 255 - sr;

  for (int y = 0; y < d->height; ++y) {
    uint8_t *row = dst + (size_t)y * row_bytes;
    int offset = (int)((y + frame * 3) % PATTERN_PERIOD) & ~1;
    memcpy(row, d->pattern + (size_t)offset * bpp, row_bytes);
    if (y >= sy && y < sy + side) fill_span(d, row, sx, sx + side, sb, sg, sr);
    if (noise_mask) xor_noise(row, noise_pool + next_random() % NOISE_POOL, row_bytes);
  }

  const int s = vcam_mark_cell(d->width, d->height);
  if (!s) return;
  int x0, y0;
  vcam_mark_origin(d->width, d->height, &x0, &y0);
  const unsigned long word = vcam_mark_word((unsigned)d->index, (unsigned long)frame);
  for (int r = 0; r < VCAM_MARK_ROWS; ++r)
    for (int c = 0; c < VCAM_MARK_COLS; ++c) {
      int level = vcam_mark_cell_is_white(word, r, c) ? VCAM_MARK_WHITE : VCAM_MARK_BLACK;
      for (int y = y0 + r * s; y < y0 + (r + 1) * s; ++y)
        fill_grey(d, dst + (size_t)y * row_bytes, x0 + c * s, x0 + (c + 1) * s, level);
    }
}

/* MJPEG as UVC webcams send it: baseline JPEG, 4:2:2, quality 80. Returns the size written
 * into dst (at most cap bytes). Runs without the library's lock: encoding takes milliseconds. */
static size_t encode_jpeg(const struct device *d, const uint8_t *bgr, uint8_t *dst, size_t cap) {
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *out = dst;
  unsigned long size = cap;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = (JDIMENSION)d->width;
  c.image_height = (JDIMENSION)d->height;
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = 1;
  c.dct_method = JDCT_IFAST;
  jpeg_start_compress(&c, TRUE);
  const size_t row_bytes = (size_t)d->width * 3;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = (JSAMPROW)(bgr + (size_t)c.next_scanline * row_bytes);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  if (out != dst) { /* did not fit: libjpeg moved to a buffer of its own */
    size = size < cap ? size : cap;
    memcpy(dst, out, size);
    free(out);
  }
  jpeg_destroy_compress(&c);
  return size;
}

static int64_t thread_cpu_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* H.264 as a webcam's own encoder sends it: Annex B, one access unit per buffer, no B-frames,
 * an IDR with SPS and PPS in front every second of the stream (and at once after
 * FORCE_KEY_FRAME). libx264 at ultrafast, one thread: a few milliseconds a 720p frame. */
static void free_h264(struct device *d) {
  avcodec_free_context(&d->h264);
  av_frame_free(&d->h264_picture);
  av_packet_free(&d->h264_packet);
}

static int open_h264(struct device *d) {
  const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) return -1;
  AVCodecContext *c = avcodec_alloc_context3(codec);
  if (!c) return -1;
  c->width = d->width;
  c->height = d->height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = (AVRational){1, d->fps};
  c->framerate = (AVRational){d->fps, 1};
  c->gop_size = d->fps;
  c->keyint_min = d->fps;
  c->max_b_frames = 0;
  c->thread_count = 1;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "crf", "26", 0);
  av_opt_set(c->priv_data, "forced-idr", "1", 0);
  av_opt_set(c->priv_data, "x264-params", "scenecut=0:repeat-headers=1:aud=0", 0);
  av_log_set_level(AV_LOG_ERROR);
  if (avcodec_open2(c, codec, NULL) < 0) {
    avcodec_free_context(&c);
    return -1;
  }
  d->h264 = c;
  d->h264_picture = av_frame_alloc();
  d->h264_packet = av_packet_alloc();
  if (!d->h264_picture || !d->h264_packet) {
    free_h264(d);
    return -1;
  }
  d->h264_picture->format = AV_PIX_FMT_YUV420P;
  d->h264_picture->width = d->width;
  d->h264_picture->height = d->height;
  if (av_frame_get_buffer(d->h264_picture, 0) < 0) {
    free_h264(d);
    return -1;
  }
  return 0;
}

/* Encodes the YUYV frame `yuyv` (frame number `frame`) into dst, at most cap bytes. Returns
 * the access unit's size, 0 on failure; *key says whether it is an IDR. */
static size_t encode_h264(struct device *d, const uint8_t *yuyv, uint64_t frame, int force_key,
                          uint8_t *dst, size_t cap, int *key) {
  *key = 0;
  if (!d->h264 && open_h264(d) != 0) return 0;
  AVFrame *p = d->h264_picture;
  if (av_frame_make_writable(p) < 0) return 0;
  const int w = d->width, h = d->height;
  for (int y = 0; y < h; ++y) {
    const uint8_t *src = yuyv + (size_t)y * (size_t)w * 2;
    uint8_t *luma = p->data[0] + (size_t)y * (size_t)p->linesize[0];
    for (int x = 0; x < w; ++x) luma[x] = src[2 * x];
    if (y & 1) continue; /* 4:2:0 keeps the chroma of every other row */
    uint8_t *u = p->data[1] + (size_t)(y / 2) * (size_t)p->linesize[1];
    uint8_t *v = p->data[2] + (size_t)(y / 2) * (size_t)p->linesize[2];
    for (int x = 0; x < w / 2; ++x) {
      u[x] = src[4 * x + 1];
      v[x] = src[4 * x + 3];
    }
  }
  p->pts = (int64_t)frame;
  p->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(d->h264, p) < 0) return 0;
  size_t size = 0;
  /* zerolatency: each frame in gives its access unit out at once */
  while (avcodec_receive_packet(d->h264, d->h264_packet) == 0) {
    AVPacket *pkt = d->h264_packet;
    if (size + (size_t)pkt->size <= cap) {
      memcpy(dst + size, pkt->data, (size_t)pkt->size);
      size += (size_t)pkt->size;
    }
    if (pkt->flags & AV_PKT_FLAG_KEY) *key = 1;
    av_packet_unref(pkt);
  }
  return size;
}

/* ---------------------------------------------------------------- configuration */

/* The modes of a typical UVC webcam ("uvc" in a device entry), its default first. */
static const struct vmode webcam_modes[] = {
    {V4L2_PIX_FMT_YUYV, 640, 480, 30},    {V4L2_PIX_FMT_YUYV, 1280, 720, 10},
    {V4L2_PIX_FMT_MJPEG, 640, 480, 30},   {V4L2_PIX_FMT_MJPEG, 1280, 720, 30},
    {V4L2_PIX_FMT_MJPEG, 1920, 1080, 30},
};

/* One mode's tokens, "640x480@30:yuyv" and shorter forms, into *m (which holds the defaults). */
static int parse_mode(char *text, struct vmode *m) {
  char *save = NULL;
  for (char *tok = strtok_r(text, ":", &save); tok; tok = strtok_r(NULL, ":", &save)) {
    int w, h, f, used = 0;
    if (!strcasecmp(tok, "yuyv")) {
      m->pixfmt = V4L2_PIX_FMT_YUYV;
    } else if (!strcasecmp(tok, "mjpeg") || !strcasecmp(tok, "mjpg")) {
      m->pixfmt = V4L2_PIX_FMT_MJPEG;
    } else if (!strcasecmp(tok, "h264")) {
      m->pixfmt = V4L2_PIX_FMT_H264;
    } else if (!strcasecmp(tok, "bgr24") || !strcasecmp(tok, "bgr")) {
      m->pixfmt = V4L2_PIX_FMT_BGR24;
    } else if (sscanf(tok, "%dx%d@%d%n", &w, &h, &f, &used) == 3 && !tok[used]) {
      m->width = w;
      m->height = h;
      m->fps = f;
    } else if (sscanf(tok, "%dx%d%n", &w, &h, &used) == 2 && !tok[used]) {
      m->width = w;
      m->height = h;
    } else if (sscanf(tok, "@%d%n", &f, &used) == 1 && !tok[used]) {
      m->fps = f;
    } else {
      return -1;
    }
  }
  if (m->width < 32 || m->width > 4096 || m->width % 2 || m->height < 16 || m->height > 4096 ||
      m->fps < 1 || m->fps > 240)
    return -1;
  return 0;
}

/* "0:640x480@30:yuyv", "1:meta", "2:uvc", "3:640x480@30+1920x1080@30:mjpeg"; see README.md. */
static int parse_entry(const char *text, struct device *d) {
  char buf[256];
  if (strlen(text) >= sizeof buf) return -1;
  strcpy(buf, text);
  char *rest = strchr(buf, ':');
  if (rest) *rest++ = '\0';
  char *end;
  long index = strtol(buf, &end, 10);
  if (*end || end == buf || index < 0 || index >= MAX_DEVICES) return -1;
  d->index = (int)index;
  d->nmodes = 0;
  if (rest && !strcasecmp(rest, "meta")) {
    d->meta = 1;
    return 0;
  }
  if (rest && !strcasecmp(rest, "uvc")) {
    d->nmodes = (int)(sizeof webcam_modes / sizeof webcam_modes[0]);
    memcpy(d->modes, webcam_modes, sizeof webcam_modes);
    return 0;
  }
  /* Modes joined by '+'; each starts from the defaults, 640x480@30 YUYV. */
  char *save = NULL;
  char empty[1] = "";
  for (char *part = rest ? strtok_r(rest, "+", &save) : empty; part;
       part = rest ? strtok_r(NULL, "+", &save) : NULL) {
    if (d->nmodes == MAX_MODES) return -1;
    struct vmode m = {V4L2_PIX_FMT_YUYV, 640, 480, 30};
    if (parse_mode(part, &m) != 0) return -1;
    d->modes[d->nmodes++] = m;
  }
  return d->nmodes ? 0 : -1;
}

static int is_compressed(uint32_t pixfmt) {
  return pixfmt == V4L2_PIX_FMT_MJPEG || pixfmt == V4L2_PIX_FMT_H264;
}

/* What frames of pixfmt are drawn in before the device's own encoder, if any, takes them. */
static uint32_t render_format_of(uint32_t pixfmt) {
  return pixfmt == V4L2_PIX_FMT_MJPEG  ? V4L2_PIX_FMT_BGR24
         : pixfmt == V4L2_PIX_FMT_H264 ? V4L2_PIX_FMT_YUYV
                                       : pixfmt;
}

/* A compressed format has no line length; a buffer holds the largest frame expected. */
static uint32_t compressed_size(int width, int height) {
  return (uint32_t)(width * height * 3 + 4096);
}

/* Puts the device in mode (pixfmt, width, height, fps): line length, image size and the drawing
 * aids of that format and size. Caller holds the lock; nobody holds buffers of the device. */
static int apply_mode_locked(struct device *d, uint32_t pixfmt, int width, int height, int fps) {
  free(d->pattern);
  free(d->scratch);
  free_h264(d);
  d->pattern = NULL;
  d->scratch = NULL;
  d->pixfmt = pixfmt;
  d->width = width;
  d->height = height;
  d->fps = fps;
  d->render_fmt = render_format_of(pixfmt);
  if (is_compressed(pixfmt)) {
    d->bytesperline = 0;
    d->sizeimage = compressed_size(width, height);
    d->scratch = malloc((size_t)width * (size_t)height * 3);
    if (!d->scratch) return -1;
  } else {
    d->bytesperline = (uint32_t)(width * bytes_per_pixel(d));
    d->sizeimage = d->bytesperline * (uint32_t)height;
  }
  return build_pattern(d);
}

/* The bus bandwidth a stream of the current mode reserves, in bytes per second: uncompressed
 * formats their full size, MJPEG an eighth of YUYV's, H.264 a thirty-second (a webcam asks for what
 * its compressed frames need, which is why the same cameras fit a bus in MJPEG that they do not fit
 * in YUYV). */
static int64_t bandwidth_of(const struct device *d) {
  const int64_t pixels_per_s = (int64_t)d->width * d->height * d->fps;
  if (d->pixfmt == V4L2_PIX_FMT_MJPEG) return pixels_per_s * 2 / 8;
  if (d->pixfmt == V4L2_PIX_FMT_H264) return pixels_per_s * 2 / 32;
  return pixels_per_s * (d->pixfmt == V4L2_PIX_FMT_BGR24 ? 3 : 2);
}

/* The i-th distinct pixel format among the modes, in mode order; 0 past the end. */
static uint32_t nth_format(const struct device *d, uint32_t i) {
  for (int k = 0; k < d->nmodes; ++k) {
    int seen = 0;
    for (int j = 0; j < k; ++j)
      if (d->modes[j].pixfmt == d->modes[k].pixfmt) seen = 1;
    if (!seen && i-- == 0) return d->modes[k].pixfmt;
  }
  return 0;
}

/* The i-th distinct size offered in pixfmt; NULL past the end. */
static const struct vmode *nth_size(const struct device *d, uint32_t pixfmt, uint32_t i) {
  for (int k = 0; k < d->nmodes; ++k) {
    const struct vmode *m = &d->modes[k];
    if (m->pixfmt != pixfmt) continue;
    int seen = 0;
    for (int j = 0; j < k; ++j)
      if (d->modes[j].pixfmt == pixfmt && d->modes[j].width == m->width &&
          d->modes[j].height == m->height)
        seen = 1;
    if (!seen && i-- == 0) return m;
  }
  return NULL;
}

/* The i-th rate offered for pixfmt at width x height; 0 past the end. */
static int nth_rate(const struct device *d, uint32_t pixfmt, int width, int height, uint32_t i) {
  for (int k = 0; k < d->nmodes; ++k) {
    const struct vmode *m = &d->modes[k];
    if (m->pixfmt == pixfmt && m->width == width && m->height == height && i-- == 0) return m->fps;
  }
  return 0;
}

/* What S_FMT/TRY_FMT make of a request, as uvcvideo does: the format if offered, else the
 * device's first; of its sizes the nearest (smallest difference of areas outside the overlap);
 * the first rate listed for that size. */
static struct vmode nearest_mode(const struct device *d, uint32_t pixfmt, int width, int height) {
  uint32_t fmt = pixfmt;
  if (!nth_size(d, fmt, 0)) fmt = d->modes[0].pixfmt;
  const struct vmode *best = NULL;
  int64_t best_d = 0;
  for (uint32_t i = 0;; ++i) {
    const struct vmode *m = nth_size(d, fmt, i);
    if (!m) break;
    const int64_t overlap = (int64_t)(m->width < width ? m->width : width) *
                            (int64_t)(m->height < height ? m->height : height);
    const int64_t dist = (int64_t)m->width * m->height + (int64_t)width * height - 2 * overlap;
    if (!best || dist < best_d) {
      best = m;
      best_d = dist;
    }
  }
  struct vmode result = *best;
  result.fps = nth_rate(d, fmt, best->width, best->height, 0);
  return result;
}

/* What S_PARM makes of a requested frame interval: the offered interval nearest to it. */
static int nearest_rate(const struct device *d, uint32_t numerator, uint32_t denominator) {
  if (!numerator || !denominator) return d->fps;
  const double want = (double)numerator / denominator;
  int best = d->fps;
  double best_d = -1;
  for (uint32_t i = 0;; ++i) {
    int fps = nth_rate(d, d->pixfmt, d->width, d->height, i);
    if (!fps) break;
    double dist = want - 1.0 / fps;
    if (dist < 0) dist = -dist;
    if (best_d < 0 || dist < best_d) {
      best = fps;
      best_d = dist;
    }
  }
  return best;
}

struct control_def {
  uint32_t id;
  const char *name;
  int32_t min, max, step, def;
  uint32_t type;
};

/* What a typical UVC webcam reports. */
static const struct control_def controls[] = {
    {V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0, V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_CONTRAST, "Contrast", 0, 64, 1, 32, V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_SATURATION, "Saturation", 0, 128, 1, 64, V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_HUE, "Hue", -40, 40, 1, 0, V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 0, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN},
    {V4L2_CID_GAMMA, "Gamma", 72, 500, 1, 100, V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_GAIN, "Gain", 0, 100, 1, 0, V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 2800, 6500, 1, 4600,
     V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_SHARPNESS, "Sharpness", 0, 6, 1, 3, V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation", 0, 2, 1, 1, V4L2_CTRL_TYPE_INTEGER},
    /* The control classes, which QUERYCTRL lists before their controls (groups). */
    {V4L2_CID_USER_CLASS, "User Controls", 0, 0, 0, 0, V4L2_CTRL_TYPE_CTRL_CLASS},
    {V4L2_CID_CAMERA_CLASS, "Camera Controls", 0, 0, 0, 0, V4L2_CTRL_TYPE_CTRL_CLASS},
    /* Auto/manual pairs as uvcvideo shows them: the manual value is inactive, and refused,
     * while its automatic mode is on. Auto Exposure's menu offers 1 (manual) and 3 (aperture
     * priority) only. */
    {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 1, 3, V4L2_CTRL_TYPE_MENU},
    {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 1, 250,
     V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_EXPOSURE_AUTO_PRIORITY, "Exposure, Dynamic Framerate", 0, 1, 1, 1,
     V4L2_CTRL_TYPE_BOOLEAN},
    {V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", 0, 250, 5, 0, V4L2_CTRL_TYPE_INTEGER},
    {V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", 0, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN},
    /* Only on a device that offers H.264 (control_offered): asks its encoder for an IDR. */
    {V4L2_CID_CODEC_CLASS, "Codec Controls", 0, 0, 0, 0, V4L2_CTRL_TYPE_CTRL_CLASS},
    {V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME, "Force Key Frame", 0, 0, 0, 0, V4L2_CTRL_TYPE_BUTTON},
};
enum { N_CONTROLS = sizeof controls / sizeof controls[0] };

static void load_config_locked(void) {
  if (config_loaded) return;
  config_loaded = 1;
  trace = getenv("ORVANTA_VCAM_TRACE") && *getenv("ORVANTA_VCAM_TRACE") &&
          strcmp(getenv("ORVANTA_VCAM_TRACE"), "0") != 0;
  const char *dir = getenv("ORVANTA_VCAM_CONTROL");
  if (dir && strlen(dir) < sizeof control_dir) strcpy(control_dir, dir);
  const char *stats = getenv("ORVANTA_VCAM_STATS");
  if (stats && strlen(stats) + 8 < sizeof stats_path) strcpy(stats_path, stats);
  const char *bus = getenv("ORVANTA_VCAM_BUS");
  if (bus && *bus) bus_budget = strtoll(bus, NULL, 10);
  const char *noise = getenv("ORVANTA_VCAM_NOISE");
  if (noise && *noise) {
    long level = strtol(noise, NULL, 10);
    noise_mask = 0;
    while (level > 0 && noise_mask < 0x7F) { /* smallest all-ones mask covering the level */
      noise_mask = (uint8_t)((noise_mask << 1) | 1);
      level >>= 1;
    }
  }
  rng_state ^= (uint64_t)now_ns() ^ ((uint64_t)getpid() << 32);
  noise_pool = malloc(NOISE_POOL + 4096 * 3);
  if (noise_pool)
    for (size_t i = 0; i < NOISE_POOL + 4096 * 3; ++i)
      noise_pool[i] = (uint8_t)next_random() & noise_mask;
  else
    noise_mask = 0;

  const char *devices_env = getenv("ORVANTA_VCAM");
  if (!devices_env) return;
  char list[1024];
  if (strlen(devices_env) >= sizeof list) {
    log_line("orvanta_vcam: ORVANTA_VCAM is too long, no devices");
    return;
  }
  strcpy(list, devices_env);
  char *save = NULL;
  for (char *entry = strtok_r(list, ",; ", &save); entry; entry = strtok_r(NULL, ",; ", &save)) {
    struct device d;
    memset(&d, 0, sizeof d);
    if (parse_entry(entry, &d) != 0) {
      log_line("orvanta_vcam: ignoring bad device entry \"%s\"", entry);
      continue;
    }
    for (int i = 0; i < N_CONTROLS; ++i) d.ctrl[i] = controls[i].def;
    struct device *slot = &devices[d.index];
    free(slot->pattern);
    free(slot->scratch);
    free_h264(slot);
    *slot = d;
    slot->pattern = NULL;
    slot->scratch = NULL;
    const struct vmode *first = &d.modes[0];
    slot->configured = d.meta || apply_mode_locked(slot, first->pixfmt, first->width, first->height,
                                                   first->fps) == 0;
    if (trace)
      log_line("orvanta_vcam: /dev/video%d %s, %d modes, first %dx%d@%d %s", d.index,
               d.meta ? "metadata" : "capture", d.nmodes, slot->width, slot->height, slot->fps,
               slot->pixfmt == V4L2_PIX_FMT_BGR24   ? "BGR24"
               : slot->pixfmt == V4L2_PIX_FMT_MJPEG ? "MJPEG"
               : slot->pixfmt == V4L2_PIX_FMT_H264  ? "H.264"
                                                    : "YUYV");
  }
}

static int control_file_exists(int index, const char *what) {
  if (!control_dir[0]) return 0;
  char path[1200];
  snprintf(path, sizeof path, "%s/video%d.%s", control_dir, index, what);
  struct stat st;
  int saved = errno;
  int ok = real.stat(path, &st) == 0;
  errno = saved;
  return ok;
}

/* videoN.bus_info: the port the device is plugged into, as QUERYCAP reports it (its first
 * line, at most 31 bytes). Tests swap two devices' ports by swapping these files' contents.
 * 1 when the file gave one. */
static int read_bus_info(int index, char *out, size_t size) {
  if (!control_dir[0]) return 0;
  char path[1200];
  snprintf(path, sizeof path, "%s/video%d.bus_info", control_dir, index);
  int saved = errno;
  int fd = real.open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errno = saved;
    return 0;
  }
  char text[64] = {0};
  ssize_t n = real.read(fd, text, sizeof text - 1);
  real.close(fd);
  errno = saved;
  if (n <= 0) return 0;
  text[n] = 0;
  text[strcspn(text, "\r\n")] = 0;
  if (!text[0]) return 0;
  snprintf(out, size, "%s", text);
  return 1;
}

static void refresh_control(struct device *d, int64_t now, int force) {
  if (!force && now - d->control_checked < CONTROL_RECHECK_NS && d->control_checked) return;
  d->control_checked = now;
  d->stalled = control_file_exists(d->index, "stall");
  d->dim = control_file_exists(d->index, "dim");
  const int still = control_file_exists(d->index, "still");
  if (still && !d->still) d->still_frame = d->frames;
  d->still = still;
  int vanished = control_file_exists(d->index, "vanish");
  if (vanished && !d->vanished) { /* unplugged: every open file of it is dead from now on */
    d->generation++;
    d->owner = NULL;
  }
  d->vanished = vanished;
}

/* videoN.vanish_at_close: the device is unplugged as the next file open on it closes, the
 * moment between a program's look at a camera and its next open. The file becomes
 * videoN.vanish, which a test removes to plug the device in again. Caller holds the lock. */
static void vanish_if_asked_locked(struct device *d) {
  if (!control_dir[0]) return;
  char from[1200], to[1200];
  snprintf(from, sizeof from, "%s/video%d.vanish_at_close", control_dir, d->index);
  snprintf(to, sizeof to, "%s/video%d.vanish", control_dir, d->index);
  int saved = errno;
  if (rename(from, to) == 0) refresh_control(d, now_ns(), 1);
  errno = saved;
}

/* ---------------------------------------------------------------- descriptors */

static int parse_device_path(const char *path) {
  if (!path || strncmp(path, "/dev/video", 10) != 0) return -1;
  const char *p = path + 10;
  if (*p < '0' || *p > '9') return -1;
  int index = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    index = index * 10 + (*p - '0');
    if (index > 100000) return -1;
  }
  return *p ? -1 : index;
}

static int hinted(int fd) {
  return fd >= 0 && fd < MAX_FDS && __atomic_load_n(&fd_hint[fd], __ATOMIC_ACQUIRE);
}

static void drop_entry_locked(int fd) {
  struct vfd *f = fd_table[fd];
  if (!f) return;
  bus_used -= f->reserved;
  if (f->dev && f->dev->owner == f) f->dev->owner = NULL;
  if (f->map) munmap(f->map, f->map_len);
  free(f);
  fd_table[fd] = NULL;
  __atomic_store_n(&fd_hint[fd], 0, __ATOMIC_RELEASE);
}

/* The entry for fd, if fd still is the memfd we handed out (a descriptor closed behind our
 * back, e.g. by dup2, may now be some other file). Caller holds the lock. */
static struct vfd *lookup_locked(int fd) {
  if (fd < 0 || fd >= MAX_FDS || !fd_table[fd]) return NULL;
  struct vfd *f = fd_table[fd];
  struct stat st;
  int saved = errno;
  int gone = fstat(fd, &st) != 0 || st.st_dev != f->st_dev || st.st_ino != f->st_ino;
  errno = saved;
  if (gone) {
    drop_entry_locked(fd);
    return NULL;
  }
  return f;
}

static int64_t tick_time(const struct vfd *f, uint64_t tick) {
  return f->t0 + (int64_t)(tick * (uint64_t)NS_PER_S / (uint64_t)f->dev->fps);
}

static struct vbuf *oldest(struct vfd *f, enum buf_state state) {
  struct vbuf *best = NULL;
  for (unsigned i = 0; i < f->nbuf; ++i)
    if (f->bufs[i].state == state && (!best || f->bufs[i].order < best->order)) best = &f->bufs[i];
  return best;
}

/* Runs the sensor up to `now`: each due tick fills the longest-queued empty buffer, or is
 * dropped (and still counted) when the program has queued none, as a UVC camera does. */
static int slowed_by_dark(const struct device *d);

static void advance_locked(struct vfd *f, int64_t now) {
  struct device *d = f->dev;
  refresh_control(d, now, 0);
  if (d->vanished || f->generation != d->generation) f->dead = 1;
  if (f->dead || !f->streaming) return;
  if (d->stalled) {
    if (!f->paused) f->paused_at = now;
    f->paused = 1;
    return;
  }
  if (f->paused) { /* resumes one frame period after the stall ends */
    /* The sensor ran on: the frames of the stall are lost, a gap in the sequence. */
    d->frames += (uint64_t)((now - f->paused_at) * d->fps / NS_PER_S);
    f->paused = 0;
    f->t0 = now;
    f->tick = 1;
    return;
  }
  while (tick_time(f, f->tick) <= now) {
    struct vbuf *b = oldest(f, BUF_QUEUED);
    if (!b) {
      uint64_t missed = (uint64_t)((now - tick_time(f, f->tick)) * d->fps / NS_PER_S) + 1;
      d->frames += missed;
      f->tick += missed;
      while (tick_time(f, f->tick) <= now) { /* rounding */
        d->frames++;
        f->tick++;
      }
      break;
    }
    if (slowed_by_dark(d) && (f->tick & 1)) { /* still exposing: no frame this period */
      d->frames++;
      f->tick++;
      continue;
    }
    b->state = BUF_DONE;
    b->order = f->next_order++;
    b->frame = d->frames++;
    b->stamp_ns = tick_time(f, f->tick);
    b->rendered = 0;
    f->tick++;
  }
}

/* Readiness as poll() reports it for a V4L2 capture file. */
static short revents_locked(struct vfd *f, int64_t now) {
  advance_locked(f, now);
  if (f->dead) return POLLERR | POLLHUP;
  if (!f->streaming) return POLLERR;
  return oldest(f, BUF_DONE) ? (POLLIN | POLLRDNORM) : 0;
}

/* When something may change for f: the next tick, or a look at the control files. */
static int64_t next_event_locked(const struct vfd *f, int64_t now) {
  int64_t t = now + WAIT_SLICE_NS;
  if (f->streaming && !f->paused && !f->dead) {
    int64_t due = tick_time(f, f->tick);
    if (due < t) t = due;
  }
  return t;
}

static int open_device(const char *path, int flags) {
  int index = parse_device_path(path);
  if (index < 0) return -2; /* not ours */
  pthread_mutex_lock(&lock);
  load_config_locked();
  struct device *d = index < MAX_DEVICES ? &devices[index] : NULL;
  if (!d || !d->configured) {
    pthread_mutex_unlock(&lock);
    errno = ENOENT;
    return -1;
  }
  refresh_control(d, now_ns(), 1);
  if (d->vanished) {
    pthread_mutex_unlock(&lock);
    errno = ENOENT;
    return -1;
  }
  char name[32];
  snprintf(name, sizeof name, "orvanta-vcam%d", index);
  int fd = memfd_create(name, (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  if (fd < 0) {
    pthread_mutex_unlock(&lock);
    return -1;
  }
  struct stat st;
  struct vfd *f = NULL;
  if (fd >= MAX_FDS || fstat(fd, &st) != 0 || !(f = calloc(1, sizeof *f))) {
    real.close(fd);
    pthread_mutex_unlock(&lock);
    errno = fd >= MAX_FDS ? EMFILE : ENOMEM;
    return -1;
  }
  if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, O_NONBLOCK);
  if (fd_table[fd]) drop_entry_locked(fd); /* stale entry of a descriptor closed behind our back */
  f->fd = fd;
  f->st_dev = st.st_dev;
  f->st_ino = st.st_ino;
  f->dev = d;
  f->generation = d->generation;
  fd_table[fd] = f;
  __atomic_store_n(&fd_hint[fd], 1, __ATOMIC_RELEASE);
  if (trace) log_line("orvanta_vcam: open %s -> fd %d", path, fd);
  pthread_mutex_unlock(&lock);
  return fd;
}

/* A real descriptor came back from open: any entry left for its number is stale. */
static int forget_stale(int fd) {
  if (hinted(fd)) {
    pthread_mutex_lock(&lock);
    lookup_locked(fd);
    pthread_mutex_unlock(&lock);
  }
  return fd;
}

/* ---------------------------------------------------------------- ioctls */

static void fill_format(const struct device *d, struct v4l2_pix_format *p) {
  memset(p, 0, sizeof *p);
  p->width = (uint32_t)d->width;
  p->height = (uint32_t)d->height;
  p->pixelformat = d->pixfmt;
  p->field = V4L2_FIELD_NONE;
  p->bytesperline = d->bytesperline;
  p->sizeimage = d->sizeimage;
  p->colorspace = V4L2_COLORSPACE_SRGB;
}

static void fill_buffer_info(const struct vfd *f, unsigned index, struct v4l2_buffer *b) {
  const struct vbuf *vb = &f->bufs[index];
  uint32_t type = b->type;
  memset(b, 0, sizeof *b);
  b->index = index;
  b->type = type;
  b->memory = V4L2_MEMORY_MMAP;
  b->length = f->dev->sizeimage;
  b->m.offset = (uint32_t)(index * f->stride);
  b->field = V4L2_FIELD_NONE;
  b->flags =
      V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
  if (vb->state == BUF_QUEUED) b->flags |= V4L2_BUF_FLAG_QUEUED;
  if (vb->state == BUF_DONE) b->flags |= V4L2_BUF_FLAG_DONE;
  if (vb->state == BUF_DEQUEUED && vb->rendered && f->dev->pixfmt == V4L2_PIX_FMT_H264)
    b->flags |= vb->key ? V4L2_BUF_FLAG_KEYFRAME : V4L2_BUF_FLAG_PFRAME;
  if (vb->state != BUF_QUEUED) {
    b->bytesused = vb->rendered ? vb->bytesused : f->dev->sizeimage;
    b->sequence = (uint32_t)vb->frame;
    b->timestamp.tv_sec = vb->stamp_ns / NS_PER_S;
    b->timestamp.tv_usec = (vb->stamp_ns % NS_PER_S) / 1000;
  }
}

static void stream_off_locked(struct vfd *f) {
  bus_used -= f->reserved;
  f->reserved = 0;
  f->streaming = 0;
  f->paused = 0;
  for (unsigned i = 0; i < f->nbuf; ++i) f->bufs[i].state = BUF_DEQUEUED;
}

static int release_buffers_locked(struct vfd *f) {
  stream_off_locked(f);
  if (f->map) munmap(f->map, f->map_len);
  f->map = NULL;
  f->map_len = 0;
  f->nbuf = 0;
  if (f->dev->owner == f) f->dev->owner = NULL;
  return 0;
}

static int request_buffers_locked(struct vfd *f, struct v4l2_requestbuffers *req) {
  struct device *d = f->dev;
  if (req->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
  if (req->memory != V4L2_MEMORY_MMAP) return EINVAL; /* no USERPTR or DMABUF here */
  if (d->owner && d->owner != f) return EBUSY;
  if (f->streaming && req->count) return EBUSY;
  memset(req->reserved, 0, sizeof req->reserved);
  req->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
  release_buffers_locked(f);
  if (req->count == 0) return 0;
  unsigned count = req->count < 2 ? 2 : req->count > MAX_BUFFERS ? MAX_BUFFERS : req->count;
  long page = sysconf(_SC_PAGESIZE);
  size_t stride = ((size_t)d->sizeimage + (size_t)page - 1) / (size_t)page * (size_t)page;
  size_t total = stride * count;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return errno;
  /* Never shrink: the program may still map an old buffer while it sets up new ones. */
  if ((size_t)st.st_size < total && ftruncate(f->fd, (off_t)total) != 0) return ENOMEM;
  void *map = real.mmap(NULL, total, PROT_READ | PROT_WRITE, MAP_SHARED, f->fd, 0);
  if (map == MAP_FAILED) return ENOMEM;
  f->map = map;
  f->map_len = total;
  f->stride = stride;
  f->nbuf = count;
  for (unsigned i = 0; i < count; ++i) memset(&f->bufs[i], 0, sizeof f->bufs[i]);
  d->owner = f;
  req->count = count;
  return 0;
}

static int offers_h264(const struct device *d) {
  for (int k = 0; k < d->nmodes; ++k)
    if (d->modes[k].pixfmt == V4L2_PIX_FMT_H264) return 1;
  return 0;
}

/* The codec controls exist only on a device with an encoder of its own for H.264. */
static int control_offered(const struct device *d, int i) {
  return V4L2_CTRL_ID2WHICH(controls[i].id) != V4L2_CTRL_CLASS_CODEC || offers_h264(d);
}

static int find_control(uint32_t id) {
  for (int i = 0; i < N_CONTROLS; ++i)
    if (controls[i].id == id) return i;
  return -1;
}

static int find_offered(const struct device *d, uint32_t id) {
  int i = find_control(id);
  return i >= 0 && control_offered(d, i) ? i : -1;
}

static int32_t control_value(const struct device *d, uint32_t id) {
  int i = find_control(id);
  return i < 0 ? 0 : d->ctrl[i];
}

/* Whether a manual control waits for its automatic mode, which is on. */
static int control_inactive(const struct device *d, uint32_t id) {
  switch (id) {
    case V4L2_CID_EXPOSURE_ABSOLUTE:
      return control_value(d, V4L2_CID_EXPOSURE_AUTO) != V4L2_EXPOSURE_MANUAL;
    case V4L2_CID_WHITE_BALANCE_TEMPERATURE: return control_value(d, V4L2_CID_AUTO_WHITE_BALANCE);
    case V4L2_CID_FOCUS_ABSOLUTE: return control_value(d, V4L2_CID_FOCUS_AUTO);
    default: return 0;
  }
}

/* In dim light, with automatic exposure allowed to lengthen the frame period, the sensor
 * delivers every other frame: half the frame rate. */
static int slowed_by_dark(const struct device *d) {
  return d->dim && control_value(d, V4L2_CID_EXPOSURE_AUTO) != V4L2_EXPOSURE_MANUAL &&
         control_value(d, V4L2_CID_EXPOSURE_AUTO_PRIORITY);
}

static int query_menu(struct v4l2_querymenu *m) {
  int i = find_control(m->id);
  if (i < 0 || controls[i].type != V4L2_CTRL_TYPE_MENU) return EINVAL;
  if (m->id != V4L2_CID_EXPOSURE_AUTO) return EINVAL;
  const char *name = m->index == V4L2_EXPOSURE_MANUAL              ? "Manual Mode"
                     : m->index == V4L2_EXPOSURE_APERTURE_PRIORITY ? "Aperture Priority Mode"
                                                                   : NULL;
  if (!name) return EINVAL;
  memset(m->name, 0, sizeof m->name);
  snprintf((char *)m->name, sizeof m->name, "%s", name);
  m->reserved = 0;
  return 0;
}

static int query_control(const struct device *d, struct v4l2_queryctrl *q) {
  int i;
  uint32_t id = q->id;
  if (id & V4L2_CTRL_FLAG_NEXT_CTRL) {
    id &= ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    i = -1;
    for (int k = 0; k < N_CONTROLS; ++k)
      if (control_offered(d, k) && controls[k].id > id &&
          (i < 0 || controls[k].id < controls[i].id))
        i = k;
  } else {
    i = find_offered(d, id);
  }
  if (i < 0) return EINVAL;
  memset(q, 0, sizeof *q);
  q->id = controls[i].id;
  q->type = controls[i].type;
  snprintf((char *)q->name, sizeof q->name, "%s", controls[i].name);
  q->minimum = controls[i].min;
  q->maximum = controls[i].max;
  q->step = controls[i].step;
  q->default_value = controls[i].def;
  if (controls[i].type == V4L2_CTRL_TYPE_CTRL_CLASS)
    q->flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
  if (controls[i].type == V4L2_CTRL_TYPE_BUTTON) q->flags = V4L2_CTRL_FLAG_WRITE_ONLY;
  if (control_inactive(d, q->id)) q->flags |= V4L2_CTRL_FLAG_INACTIVE;
  return 0;
}

/* Blocks, without the lock, until f has a filled buffer or fails. Caller holds the lock. */
static void wait_for_frame_locked(struct vfd *f) {
  for (;;) {
    int64_t now = now_ns();
    short ev = revents_locked(f, now);
    if (ev) return;
    int64_t wake = next_event_locked(f, now);
    int fd = f->fd;
    pthread_mutex_unlock(&lock);
    if (wake > now) {
      struct timespec ts = {(time_t)((wake - now) / NS_PER_S), (long)((wake - now) % NS_PER_S)};
      nanosleep(&ts, NULL);
    }
    pthread_mutex_lock(&lock);
    if (lookup_locked(fd) != f) return; /* closed by another thread */
  }
}

static int device_ioctl_locked(struct vfd *f, unsigned long request, void *arg) {
  struct device *d = f->dev;
  advance_locked(f, now_ns());
  if (f->dead) return ENODEV;
  if (!arg && request != VIDIOC_LOG_STATUS) return EFAULT;

  switch (request) {
    case VIDIOC_QUERYCAP: {
      struct v4l2_capability *cap = arg;
      memset(cap, 0, sizeof *cap);
      snprintf((char *)cap->driver, sizeof cap->driver, "orvanta_vcam");
      snprintf((char *)cap->card, sizeof cap->card, "Orvanta Virtual Camera %d", d->index);
      if (!read_bus_info(d->index, (char *)cap->bus_info, sizeof cap->bus_info))
        snprintf((char *)cap->bus_info, sizeof cap->bus_info, "platform:orvanta-vcam-%d", d->index);
      cap->version = (6u << 16) | (1u << 8);
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
      /* A UVC camera's metadata node: its own caps say metadata, while `capabilities` speaks
       * for the whole physical device and so still says video capture. */
      if (d->meta) cap->device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
      cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                          V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
      if (!d->meta) cap->capabilities &= ~(uint32_t)V4L2_CAP_META_CAPTURE;
      return 0;
    }
    default: break;
  }
  /* A metadata node streams V4L2_BUF_TYPE_META_CAPTURE, which nothing here asks for: every
   * video-capture request is of a type it does not have. */
  if (d->meta) return request == VIDIOC_G_PRIORITY || request == VIDIOC_S_PRIORITY ? 0 : EINVAL;

  switch (request) {
    case VIDIOC_ENUMINPUT: {
      struct v4l2_input *in = arg;
      if (in->index != 0) return EINVAL;
      memset(in, 0, sizeof *in);
      snprintf((char *)in->name, sizeof in->name, "Camera 1");
      in->type = V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_G_INPUT: *(int *)arg = 0; return 0;
    case VIDIOC_S_INPUT: return *(int *)arg == 0 ? 0 : EINVAL;
    case VIDIOC_ENUM_FMT: {
      struct v4l2_fmtdesc *fd = arg;
      if (fd->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      uint32_t pixfmt = nth_format(d, fd->index);
      if (!pixfmt) return EINVAL;
      uint32_t index = fd->index, type = fd->type;
      memset(fd, 0, sizeof *fd);
      fd->index = index;
      fd->type = type;
      fd->pixelformat = pixfmt;
      if (is_compressed(pixfmt)) fd->flags = V4L2_FMT_FLAG_COMPRESSED;
      snprintf((char *)fd->description, sizeof fd->description, "%s",
               pixfmt == V4L2_PIX_FMT_BGR24   ? "24-bit BGR 8-8-8"
               : pixfmt == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG"
               : pixfmt == V4L2_PIX_FMT_H264  ? "H.264"
                                              : "YUYV 4:2:2");
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      struct v4l2_frmsizeenum *fs = arg;
      const struct vmode *m = nth_size(d, fs->pixel_format, fs->index);
      if (!m) return EINVAL;
      fs->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      fs->discrete.width = (uint32_t)m->width;
      fs->discrete.height = (uint32_t)m->height;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      struct v4l2_frmivalenum *fi = arg;
      int fps = nth_rate(d, fi->pixel_format, (int)fi->width, (int)fi->height, fi->index);
      if (!fps) return EINVAL;
      fi->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      fi->discrete.numerator = 1;
      fi->discrete.denominator = (uint32_t)fps;
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      struct v4l2_format *fmt = arg;
      if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (request == VIDIOC_G_FMT) {
        fill_format(d, &fmt->fmt.pix);
        return 0;
      }
      /* The nearest mode the device has, as uvcvideo substitutes it. */
      const struct vmode m = nearest_mode(d, fmt->fmt.pix.pixelformat, (int)fmt->fmt.pix.width,
                                          (int)fmt->fmt.pix.height);
      if (request == VIDIOC_S_FMT) {
        if ((d->owner && d->owner != f) || f->nbuf) return EBUSY;
        if (m.pixfmt != d->pixfmt || m.width != d->width || m.height != d->height) {
          if (apply_mode_locked(d, m.pixfmt, m.width, m.height, m.fps) != 0) return ENOMEM;
        }
        fill_format(d, &fmt->fmt.pix);
        return 0;
      }
      struct device probe = *d; /* TRY_FMT: the answer of S_FMT, nothing changed */
      probe.pixfmt = m.pixfmt;
      probe.render_fmt = render_format_of(m.pixfmt);
      probe.width = m.width;
      probe.height = m.height;
      probe.bytesperline =
          is_compressed(m.pixfmt) ? 0 : (uint32_t)(m.width * bytes_per_pixel(&probe));
      probe.sizeimage = is_compressed(m.pixfmt) ? compressed_size(m.width, m.height)
                                                : probe.bytesperline * (uint32_t)m.height;
      fill_format(&probe, &fmt->fmt.pix);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      struct v4l2_streamparm *p = arg;
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (request == VIDIOC_S_PARM) {
        if (f->streaming) return EBUSY; /* as uvcvideo: the rate is fixed while streaming */
        d->fps = nearest_rate(d, p->parm.capture.timeperframe.numerator,
                              p->parm.capture.timeperframe.denominator);
      }
      memset(&p->parm, 0, sizeof p->parm);
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe.numerator = 1;
      p->parm.capture.timeperframe.denominator = (uint32_t)d->fps;
      return 0;
    }
    case VIDIOC_REQBUFS: return request_buffers_locked(f, arg);
    case VIDIOC_QUERYBUF: {
      struct v4l2_buffer *b = arg;
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= f->nbuf) return EINVAL;
      fill_buffer_info(f, b->index, b);
      return 0;
    }
    case VIDIOC_QBUF: {
      struct v4l2_buffer *b = arg;
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
          b->index >= f->nbuf)
        return EINVAL;
      struct vbuf *vb = &f->bufs[b->index];
      if (vb->state != BUF_DEQUEUED) return EINVAL;
      vb->state = BUF_QUEUED;
      vb->order = f->next_order++;
      fill_buffer_info(f, b->index, b);
      return 0;
    }
    case VIDIOC_DQBUF: {
      struct v4l2_buffer *b = arg;
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP) return EINVAL;
      if (!f->streaming) return EINVAL;
      struct vbuf *vb = oldest(f, BUF_DONE);
      if (!vb) {
        int fd = f->fd;
        if (fcntl(fd, F_GETFL) & O_NONBLOCK) return EAGAIN;
        wait_for_frame_locked(f);
        if (lookup_locked(fd) != f) return EBADF; /* closed while we waited */
        if (f->dead) return ENODEV;
        if (!f->streaming) return EINVAL;
        vb = oldest(f, BUF_DONE);
        if (!vb) return EAGAIN;
      }
      unsigned index = (unsigned)(vb - f->bufs);
      uint8_t *dst = f->map + (size_t)index * f->stride;
      if (!vb->rendered && is_compressed(d->pixfmt)) {
        /* Drawing and encoding take milliseconds: other devices' calls go on meanwhile. The
         * buffer is the caller's from here, so nothing else touches it; nor the encoder,
         * which only the file holding the buffers uses. */
        vb->state = BUF_DEQUEUED;
        const uint64_t frame = d->still ? d->still_frame : vb->frame;
        const int force_key = d->key_due;
        d->key_due = 0;
        pthread_mutex_unlock(&lock);
        const int64_t cpu0 = thread_cpu_ns();
        render_frame(d, d->scratch, frame);
        int key = 1;
        const size_t size =
            d->pixfmt == V4L2_PIX_FMT_H264
                ? encode_h264(d, d->scratch, vb->frame, force_key, dst, d->sizeimage, &key)
                : encode_jpeg(d, d->scratch, dst, d->sizeimage);
        const int64_t cpu = thread_cpu_ns() - cpu0;
        pthread_mutex_lock(&lock);
        d->encode_ns += cpu;
        vb->bytesused = (uint32_t)size;
        vb->key = key;
        vb->rendered = 1;
      }
      if (!vb->rendered) { /* drawn only when the program takes it: dropped frames cost nothing */
        render_frame(d, dst, d->still ? d->still_frame : vb->frame);
        vb->bytesused = d->sizeimage;
        vb->rendered = 1;
      }
      vb->state = BUF_DEQUEUED;
      b->index = index;
      fill_buffer_info(f, index, b);
      d->dequeued++;
      write_stats_locked(now_ns(), 0);
      return 0;
    }
    case VIDIOC_STREAMON:
      if (*(int *)arg != V4L2_BUF_TYPE_VIDEO_CAPTURE || !f->nbuf) return EINVAL;
      if (!f->streaming) {
        /* The bus reserves the stream's bandwidth now; a bus without room for it refuses,
         * as a USB host controller refuses the camera's isochronous transfers. */
        const int64_t need = bandwidth_of(d);
        if (bus_budget && bus_used + need > bus_budget) return ENOSPC;
        bus_used += need;
        f->reserved = need;
        f->streaming = 1;
        f->paused = 0;
        f->t0 = now_ns();
        f->tick = 1;    /* the first frame comes one period after the start, as from a sensor */
        d->key_due = 1; /* a new stream begins with an IDR */
      }
      return 0;
    case VIDIOC_STREAMOFF:
      if (*(int *)arg != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      stream_off_locked(f);
      return 0;
    case VIDIOC_QUERYCTRL: return query_control(d, arg);
    case VIDIOC_QUERYMENU: return query_menu(arg);
    case VIDIOC_G_CTRL: {
      struct v4l2_control *c = arg;
      int i = find_offered(d, c->id);
      /* A button has no value to read: V4L2 refuses it as write-only. */
      if (i < 0 || controls[i].type == V4L2_CTRL_TYPE_CTRL_CLASS) return EINVAL;
      if (controls[i].type == V4L2_CTRL_TYPE_BUTTON) return EACCES;
      c->value = d->ctrl[i];
      return 0;
    }
    case VIDIOC_S_CTRL: {
      struct v4l2_control *c = arg;
      int i = find_offered(d, c->id);
      if (i < 0 || controls[i].type == V4L2_CTRL_TYPE_CTRL_CLASS) return EINVAL;
      if (c->id == V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME) { /* the next frame encoded is an IDR */
        d->key_due = 1;
        c->value = 0;
        return 0;
      }
      /* A UVC camera stalls the request for a manual value while its automatic mode is on. */
      if (control_inactive(d, c->id)) return EIO;
      if (c->id == V4L2_CID_EXPOSURE_AUTO && c->value != V4L2_EXPOSURE_MANUAL &&
          c->value != V4L2_EXPOSURE_APERTURE_PRIORITY)
        return EINVAL;
      int32_t v = c->value;
      if (v < controls[i].min) v = controls[i].min;
      if (v > controls[i].max) v = controls[i].max;
      d->ctrl[i] = c->value = v;
      return 0;
    }
    case VIDIOC_G_PRIORITY: *(uint32_t *)arg = V4L2_PRIORITY_DEFAULT; return 0;
    case VIDIOC_S_PRIORITY: return 0;
    case VIDIOC_LOG_STATUS: return 0;
    default: return ENOTTY; /* what V4L2 answers for an ioctl the driver does not implement */
  }
}

static const char *ioctl_name(unsigned long request) {
  switch (request) {
#define NAME(x) \
  case x: return #x
    NAME(VIDIOC_QUERYCAP);
    NAME(VIDIOC_ENUMINPUT);
    NAME(VIDIOC_G_INPUT);
    NAME(VIDIOC_S_INPUT);
    NAME(VIDIOC_ENUM_FMT);
    NAME(VIDIOC_ENUM_FRAMESIZES);
    NAME(VIDIOC_ENUM_FRAMEINTERVALS);
    NAME(VIDIOC_G_FMT);
    NAME(VIDIOC_S_FMT);
    NAME(VIDIOC_TRY_FMT);
    NAME(VIDIOC_G_PARM);
    NAME(VIDIOC_S_PARM);
    NAME(VIDIOC_REQBUFS);
    NAME(VIDIOC_QUERYBUF);
    NAME(VIDIOC_QBUF);
    NAME(VIDIOC_DQBUF);
    NAME(VIDIOC_STREAMON);
    NAME(VIDIOC_STREAMOFF);
    NAME(VIDIOC_QUERYCTRL);
    NAME(VIDIOC_G_CTRL);
    NAME(VIDIOC_S_CTRL);
    NAME(VIDIOC_QUERYMENU);
    NAME(VIDIOC_CROPCAP);
    NAME(VIDIOC_G_STD);
#undef NAME
    default: return "?";
  }
}

/* ---------------------------------------------------------------- interposed functions */

#define OPEN_BODY(real_call)        \
  ensure_real();                    \
  int r = open_device(path, flags); \
  if (r != -2) return r;            \
  return forget_stale(real_call)

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

VCAM_EXPORT int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  OPEN_BODY(real.open(path, flags, mode));
}

VCAM_EXPORT int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  OPEN_BODY(real.open64(path, flags, mode));
}

VCAM_EXPORT int openat(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  OPEN_BODY(real.openat(dirfd, path, flags, mode));
}

VCAM_EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  OPEN_BODY(real.openat64(dirfd, path, flags, mode));
}

VCAM_EXPORT int __open_2(const char *path, int flags) { OPEN_BODY(real.open_2(path, flags)); }
VCAM_EXPORT int __open64_2(const char *path, int flags) { OPEN_BODY(real.open64_2(path, flags)); }
VCAM_EXPORT int __openat_2(int dirfd, const char *path, int flags) {
  OPEN_BODY(real.openat_2(dirfd, path, flags));
}
VCAM_EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
  OPEN_BODY(real.openat64_2(dirfd, path, flags));
}

VCAM_EXPORT int close(int fd) {
  ensure_real();
  if (hinted(fd)) {
    pthread_mutex_lock(&lock);
    if (fd_table[fd]) {
      if (trace) log_line("orvanta_vcam: close fd %d", fd);
      struct device *d = fd_table[fd]->dev;
      drop_entry_locked(fd);
      if (d) vanish_if_asked_locked(d);
    }
    pthread_mutex_unlock(&lock);
  }
  return real.close(fd);
}

VCAM_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  ensure_real();
  if (hinted(fd)) {
    pthread_mutex_lock(&lock);
    struct vfd *f = lookup_locked(fd);
    if (f) {
      int err = device_ioctl_locked(f, request, arg);
      if (trace)
        log_line("orvanta_vcam: fd %d ioctl %s (0x%lx) -> %s", fd, ioctl_name(request), request,
                 err ? strerror(err) : "ok");
      pthread_mutex_unlock(&lock);
      if (err) {
        errno = err;
        return -1;
      }
      return 0;
    }
    pthread_mutex_unlock(&lock);
  }
  return real.ioctl(fd, request, arg);
}

/* 0 when the mapping fits a buffer of fd, else the error; -1 when fd is not ours. */
static int check_mapping(int fd, size_t len, off_t offset) {
  if (!hinted(fd)) return -1;
  pthread_mutex_lock(&lock);
  int err = -1;
  struct vfd *f = lookup_locked(fd);
  if (f) {
    advance_locked(f, now_ns());
    if (f->dead)
      err = ENODEV;
    else if (!f->nbuf || offset < 0 || (size_t)offset % f->stride ||
             (size_t)offset / f->stride >= f->nbuf || len == 0 || len > f->stride)
      err = EINVAL;
    else
      err = 0;
  }
  pthread_mutex_unlock(&lock);
  return err;
}

VCAM_EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
  ensure_real();
  int err = check_mapping(fd, len, offset);
  if (err > 0) {
    errno = err;
    return MAP_FAILED;
  }
  return real.mmap(addr, len, prot, flags, fd, offset);
}

VCAM_EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t offset) {
  ensure_real();
  int err = check_mapping(fd, len, (off_t)offset);
  if (err > 0) {
    errno = err;
    return MAP_FAILED;
  }
  return real.mmap64(addr, len, prot, flags, fd, offset);
}

VCAM_EXPORT ssize_t read(int fd, void *buf, size_t count) {
  ensure_real();
  if (hinted(fd)) {
    pthread_mutex_lock(&lock);
    struct vfd *f = lookup_locked(fd);
    int err = 0;
    if (f) {
      advance_locked(f, now_ns());
      err = f->dead ? ENODEV : EINVAL; /* streaming I/O only, no V4L2_CAP_READWRITE */
    }
    pthread_mutex_unlock(&lock);
    if (f) {
      errno = err;
      return -1;
    }
  }
  return real.read(fd, buf, count);
}

static int64_t deadline_from_ms(int timeout_ms, int64_t now) {
  return timeout_ms < 0 ? INT64_MAX : now + (int64_t)timeout_ms * 1000000;
}

static int ms_until(int64_t t, int64_t now) {
  if (t <= now) return 0;
  int64_t ms = (t - now + 999999) / 1000000;
  return ms > 1000000 ? 1000000 : (int)ms;
}

/* Records how long a select/poll call waited on a virtual device, for the stats file. */
static void note_wait(int fd, int64_t waited) {
  if (!stats_path[0]) return;
  pthread_mutex_lock(&lock);
  struct vfd *f = lookup_locked(fd);
  if (f && f->dev && waited > f->dev->longest_wait_ns) f->dev->longest_wait_ns = waited;
  write_stats_locked(now_ns(), 0);
  pthread_mutex_unlock(&lock);
}

VCAM_EXPORT int poll(struct pollfd *fds, nfds_t n, int timeout) {
  ensure_real();
  int ours = 0;
  for (nfds_t i = 0; i < n; ++i)
    if (hinted(fds[i].fd)) ours = 1;
  if (!ours) return real.poll(fds, n, timeout);

  struct pollfd local[64];
  struct pollfd *copy = n <= 64 ? local : malloc(n * sizeof *copy);
  if (!copy) {
    errno = ENOMEM;
    return -1;
  }
  const int64_t start = now_ns();
  const int64_t deadline = deadline_from_ms(timeout, start);
  int result;
  for (;;) {
    const int64_t now = now_ns();
    int64_t wake = deadline;
    int ready = 0, real_count = 0;
    memcpy(copy, fds, n * sizeof *copy);
    pthread_mutex_lock(&lock);
    for (nfds_t i = 0; i < n; ++i) {
      struct vfd *f = hinted(fds[i].fd) ? lookup_locked(fds[i].fd) : NULL;
      if (!f) {
        if (fds[i].fd >= 0) real_count++;
        continue;
      }
      copy[i].fd = -1; /* the real poll skips it; its answer is kept in fds[i].revents */
      fds[i].revents = revents_locked(f, now) & (fds[i].events | POLLERR | POLLHUP);
      if (fds[i].revents) ready++;
      int64_t t = next_event_locked(f, now);
      if (t < wake) wake = t;
    }
    pthread_mutex_unlock(&lock);
    int real_timeout = ready || now >= deadline ? 0 : ms_until(wake, now);
    int real_ready = 0;
    if (real_count || real_timeout) {
      real_ready = real.poll(copy, n, real_timeout);
      if (real_ready < 0) {
        result = -1;
        break;
      }
    }
    if (ready + real_ready > 0 || now_ns() >= deadline) {
      for (nfds_t i = 0; i < n; ++i)
        if (copy[i].fd >= 0 || fds[i].fd < 0) fds[i].revents = copy[i].revents;
      result = ready + real_ready;
      break;
    }
  }
  if (copy != local) free(copy);
  const int64_t waited = now_ns() - start;
  for (nfds_t i = 0; i < n; ++i)
    if (hinted(fds[i].fd)) note_wait(fds[i].fd, waited);
  return result;
}

/* What poll() becomes in code built with _FORTIFY_SOURCE when the array size is known. */
VCAM_EXPORT int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t fds_len) {
  if (fds_len / sizeof *fds < n) abort();
  return poll(fds, n, timeout);
}

VCAM_EXPORT int select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *tv) {
  ensure_real();
  int limit = nfds < FD_SETSIZE ? nfds : FD_SETSIZE;
  int ours = 0;
  for (int fd = 0; fd < limit && !ours; ++fd)
    if (hinted(fd) &&
        ((rd && FD_ISSET(fd, rd)) || (wr && FD_ISSET(fd, wr)) || (ex && FD_ISSET(fd, ex))))
      ours = 1;
  if (!ours) return real.select(nfds, rd, wr, ex, tv);

  int64_t start = now_ns();
  int64_t deadline =
      tv ? start + (int64_t)tv->tv_sec * NS_PER_S + (int64_t)tv->tv_usec * 1000 : INT64_MAX;
  fd_set in_rd, in_wr, in_ex;
  FD_ZERO(&in_rd);
  FD_ZERO(&in_wr);
  FD_ZERO(&in_ex);
  if (rd) in_rd = *rd;
  if (wr) in_wr = *wr;
  if (ex) in_ex = *ex;
  int result;
  for (;;) {
    int64_t now = now_ns();
    int64_t wake = deadline;
    fd_set our_rd, our_wr, our_ex, real_rd = in_rd, real_wr = in_wr, real_ex = in_ex;
    FD_ZERO(&our_rd);
    FD_ZERO(&our_wr);
    FD_ZERO(&our_ex);
    int ready = 0, real_count = 0;
    pthread_mutex_lock(&lock);
    for (int fd = 0; fd < limit; ++fd) {
      int want_r = FD_ISSET(fd, &in_rd), want_w = FD_ISSET(fd, &in_wr),
          want_e = FD_ISSET(fd, &in_ex);
      if (!want_r && !want_w && !want_e) continue;
      struct vfd *f = hinted(fd) ? lookup_locked(fd) : NULL;
      if (!f) {
        real_count++;
        continue;
      }
      FD_CLR(fd, &real_rd);
      FD_CLR(fd, &real_wr);
      FD_CLR(fd, &real_ex);
      short ev = revents_locked(f, now);
      /* V4L2 reports errors and filled buffers as readable; nothing is ever writable. */
      if (want_r && (ev & (POLLIN | POLLERR))) {
        FD_SET(fd, &our_rd);
        ready++;
      }
      int64_t t = next_event_locked(f, now);
      if (t < wake) wake = t;
    }
    pthread_mutex_unlock(&lock);
    int64_t slice = ready || now >= deadline ? 0 : (wake > now ? wake - now : 0);
    int real_ready = 0;
    if (real_count || slice) {
      struct timeval rt = {(time_t)(slice / NS_PER_S),
                           (suseconds_t)((slice % NS_PER_S + 999) / 1000)};
      real_ready = real.select(real_count ? nfds : 0, &real_rd, &real_wr, &real_ex, &rt);
      if (real_ready < 0) {
        result = -1;
        break;
      }
    } else {
      FD_ZERO(&real_rd);
      FD_ZERO(&real_wr);
      FD_ZERO(&real_ex);
    }
    if (!real_count) {
      FD_ZERO(&real_rd);
      FD_ZERO(&real_wr);
      FD_ZERO(&real_ex);
      real_ready = 0;
    }
    if (ready + real_ready > 0 || now_ns() >= deadline) {
      for (int fd = 0; fd < limit; ++fd) {
        if (FD_ISSET(fd, &our_rd)) FD_SET(fd, &real_rd);
        if (FD_ISSET(fd, &our_wr)) FD_SET(fd, &real_wr);
        if (FD_ISSET(fd, &our_ex)) FD_SET(fd, &real_ex);
      }
      if (rd) *rd = real_rd;
      if (wr) *wr = real_wr;
      if (ex) *ex = real_ex;
      result = ready + real_ready;
      break;
    }
  }
  if (tv) { /* Linux select leaves the time not slept in the timeout */
    int64_t left = deadline - now_ns();
    if (left < 0) left = 0;
    tv->tv_sec = (time_t)(left / NS_PER_S);
    tv->tv_usec = (suseconds_t)(left % NS_PER_S / 1000);
  }
  const int64_t waited = now_ns() - start;
  for (int fd = 0; fd < limit; ++fd)
    if (hinted(fd) && FD_ISSET(fd, &in_rd)) note_wait(fd, waited);
  return result;
}

/* Whether a /dev/video path exists for this process: 1 yes, 0 no, -1 not a device path. */
static int device_path_exists(const char *path) {
  int index = parse_device_path(path);
  if (index < 0) return -1;
  pthread_mutex_lock(&lock);
  load_config_locked();
  int exists = 0;
  if (index < MAX_DEVICES && devices[index].configured) {
    refresh_control(&devices[index], now_ns(), 1);
    exists = !devices[index].vanished;
  }
  pthread_mutex_unlock(&lock);
  return exists;
}

VCAM_EXPORT int access(const char *path, int mode) {
  ensure_real();
  int exists = device_path_exists(path);
  if (exists < 0) return real.access(path, mode);
  if (!exists) {
    errno = ENOENT;
    return -1;
  }
  if (mode & X_OK) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

static void fill_device_stat(const char *path, struct stat *st) {
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  st->st_nlink = 1;
  st->st_gid = 44; /* video */
  st->st_rdev = makedev(81, (unsigned)parse_device_path(path));
  st->st_blksize = 4096;
}

VCAM_EXPORT int stat(const char *path, struct stat *st) {
  ensure_real();
  int exists = device_path_exists(path);
  if (exists < 0) return real.stat(path, st);
  if (!exists) {
    errno = ENOENT;
    return -1;
  }
  fill_device_stat(path, st);
  return 0;
}

VCAM_EXPORT int stat64(const char *path, struct stat64 *st) {
  ensure_real();
  int exists = device_path_exists(path);
  if (exists < 0) return real.stat64(path, st);
  if (!exists) {
    errno = ENOENT;
    return -1;
  }
  struct stat s;
  fill_device_stat(path, &s);
  memset(st, 0, sizeof *st);
  st->st_mode = s.st_mode;
  st->st_nlink = s.st_nlink;
  st->st_gid = s.st_gid;
  st->st_rdev = s.st_rdev;
  st->st_blksize = s.st_blksize;
  return 0;
}

/* The last word of the stats file, as the process exits. */
__attribute__((destructor)) static void write_final_stats(void) {
  if (!stats_path[0]) return;
  pthread_mutex_lock(&lock);
  write_stats_locked(now_ns(), 1);
  pthread_mutex_unlock(&lock);
}
