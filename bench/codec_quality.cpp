// SPDX-License-Identifier: GPL-2.0-or-later
// Size and picture quality of each way footage is stored, on a street-like scene: a static
// camera on buildings, windows, a shop sign, trees and a road, cars and people crossing at
// their own speeds, the light drifting as clouds pass, a little lens blur and sensor noise
// (sigma 3) new in every frame. Each row encodes the same frames through the program's own
// writers as the recorder and the export set them up (mp4_storage, run_export, H264File),
// decodes the file again and compares every frame with its source: SSIM and PSNR of the
// luma, MB per minute and the encoding's CPU seconds per minute of footage.
//  - MPEG-4 recording: "video_codec": "mpeg4", the default;
//  - H.264 recording: "h264", with the encoder the program chose on this machine;
//  - camera, MJPEG qN: "camera" with a webcam that sends JPEGs of quality N in 4:2:2 (what most
//    webcams send), copied into the file; its CPU is the copying, the camera's chip does the
//    JPEG (that cost is given beside it, for a camera that would be the program);
//  - H.264 export of the source: the export's encoder given the camera's own frames, which
//    says what its settings keep;
//  - H.264 export of a recording: a plain export of the MPEG-4 or camera recording, what
//    someone handed an export gets (a second generation: compared with the source, too).
// Run: build/bench/codec_quality [seconds=60] (20 fps, 640x480 and 1280x720)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#ifdef ORVANTA_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

extern "C" {
#include <libavutil/frame.h>
}

#include "chunk_files/chunk_names.h"
#include "export/h264_file.h"
#include "export/range_export.h"
#include "media/opencv_threads.h"
#include "mp4/finalise.h"
#include "mp4/mp4_writer.h"
#include "platform/os.h"
#include "recorder/recorder.h"
#include "review/folder_scan.h"
#include "review/sessions.h"

namespace fs = std::filesystem;
using namespace orvanta;

namespace {

constexpr int FPS = 20;

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double process_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Smooth random texture in 0..1: octaves of random cells, each half the size of the last.
cv::Mat fractal(cv::Size size, cv::RNG& rng, double cell, int octaves) {
  cv::Mat sum(size, CV_32F, cv::Scalar(0));
  double weight = 1, total = 0;
  for (int o = 0; o < octaves; ++o, cell /= 2, weight *= 0.6) {
    const cv::Size cells(std::max(2, static_cast<int>(size.width / cell) + 2),
                         std::max(2, static_cast<int>(size.height / cell) + 2));
    cv::Mat small(cells, CV_32F);
    rng.fill(small, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat big;
    cv::resize(small, big, size, 0, 0, cv::INTER_CUBIC);
    sum += big * weight;
    total += weight;
  }
  return sum / total;
}

// Lays `tex` (0..1) over `img` inside `mask` as colour `base` varied by +-`depth` levels.
void paint(cv::Mat& img, const cv::Mat& mask, const cv::Mat& tex, cv::Scalar base, double depth) {
  cv::Mat layer(img.size(), CV_32FC3);
  std::vector<cv::Mat> ch(3);
  for (int c = 0; c < 3; ++c) ch[c] = tex * (2 * depth) + (base[c] - depth);
  cv::merge(ch, layer);
  cv::Mat layer8;
  layer.convertTo(layer8, CV_8UC3);
  layer8.copyTo(img, mask);
}

struct Mover {
  bool car = true;
  double x0 = 0, speed = 0, y = 0, scale = 1;  // pixels, pixels a second
  cv::Scalar colour;
};

struct World {
  cv::Size size;
  cv::Mat background;
  std::vector<Mover> movers;
};

World make_world(cv::Size size) {
  const int w = size.width, h = size.height;
  cv::RNG rng(2026);
  World world{size, cv::Mat(size, CV_8UC3), {}};
  cv::Mat& img = world.background;
  const cv::Mat all(size, CV_8U, cv::Scalar(255));
  // Sky with clouds.
  cv::Mat sky = fractal(size, rng, w / 4.0, 5);
  for (int y = 0; y < h; ++y) sky.row(y) += 0.3 * (1.0 - y / (0.4 * h));
  paint(img, all, sky, {200, 170, 140}, 35);
  // Buildings, each its own wall and windows.
  const int horizon = h * 62 / 100;
  for (int x = -w / 20; x < w;) {
    const int bw = rng.uniform(w / 8, w / 4);
    const int top = rng.uniform(h / 10, h * 2 / 5);
    cv::Mat mask(size, CV_8U, cv::Scalar(0));
    cv::rectangle(mask, cv::Rect(x, top, bw, horizon - top), 255, cv::FILLED);
    const cv::Scalar wall(rng.uniform(60, 160), rng.uniform(70, 170), rng.uniform(90, 200));
    paint(img, mask, fractal(size, rng, 6, 3), wall, 25);
    const int ww = std::max(4, w / 64), wh = std::max(5, h / 36);
    for (int wy = top + wh; wy + wh < horizon - wh; wy += wh * 2)
      for (int wx = x + ww; wx + ww < x + bw; wx += ww * 2) {
        const int glass = rng.uniform(30, 120);
        cv::rectangle(img, cv::Rect(wx, wy, ww, wh), cv::Scalar(glass + 20, glass + 10, glass),
                      cv::FILLED);
        cv::rectangle(img, cv::Rect(wx, wy, ww, wh), wall * 0.6, 1);
      }
    x += bw + rng.uniform(0, w / 40);
  }
  // A shop sign.
  const double font = h / 900.0;
  cv::rectangle(img, cv::Rect(w / 3, horizon - h / 9, w / 3, h / 16), cv::Scalar(30, 40, 150),
                cv::FILLED);
  cv::putText(img, "BAKERY  OPEN 7-21", {w / 3 + w / 60, horizon - h / 9 + h / 22},
              cv::FONT_HERSHEY_DUPLEX, font * 1.6, cv::Scalar(220, 240, 250), 1, cv::LINE_AA);
  // Pavement, road and its markings.
  cv::Mat band(size, CV_8U, cv::Scalar(0));
  cv::rectangle(band, cv::Rect(0, horizon, w, h / 12), 255, cv::FILLED);
  paint(img, band, fractal(size, rng, 3, 2), {150, 155, 160}, 30);
  for (int x = 0; x < w; x += w / 24)
    cv::line(img, {x, horizon}, {x, horizon + h / 12}, cv::Scalar(110, 115, 120), 1);
  band.setTo(0);
  cv::rectangle(band, cv::Rect(0, horizon + h / 12, w, h), 255, cv::FILLED);
  paint(img, band, fractal(size, rng, 2, 2), {70, 72, 75}, 22);
  for (int x = 0; x < w; x += w / 8)
    cv::rectangle(img, cv::Rect(x, h * 85 / 100, w / 16, std::max(2, h / 120)),
                  cv::Scalar(200, 210, 215), cv::FILLED);
  // Trees: foliage is the finest texture, what costs an encoder most.
  for (int t = 0; t < 4; ++t) {
    const cv::Point c(rng.uniform(0, w), rng.uniform(horizon - h / 4, horizon - h / 12));
    const int r = rng.uniform(h / 12, h / 7);
    cv::rectangle(img, cv::Rect(c.x - r / 8, c.y, r / 4, horizon + h / 24 - c.y),
                  cv::Scalar(40, 60, 80), cv::FILLED);
    cv::Mat mask(size, CV_8U, cv::Scalar(0));
    cv::circle(mask, c, r, 255, cv::FILLED);
    cv::Mat leaves = fractal(size, rng, 2, 3);
    cv::Mat holes;
    cv::threshold(leaves, holes, 0.35, 255, cv::THRESH_BINARY);
    holes.convertTo(holes, CV_8U);
    cv::bitwise_and(mask, holes, mask);
    paint(img, mask, leaves, {40, 120, 60}, 45);
  }
  cv::GaussianBlur(img, img, {0, 0}, 0.6);
  // Cars on two lanes each way, people on the pavement.
  for (int k = 0; k < 6; ++k) {
    Mover m;
    m.car = true;
    const int lane = k % 3;
    m.y = horizon + h / 12 + (lane + 0.6) * h / 10;
    m.scale = 0.8 + 0.2 * lane;
    m.speed = (lane == 1 ? -1 : 1) * rng.uniform(0.12, 0.35) * w;
    m.x0 = rng.uniform(0, w);
    m.colour = cv::Scalar(rng.uniform(20, 230), rng.uniform(20, 230), rng.uniform(20, 230));
    world.movers.push_back(m);
  }
  for (int k = 0; k < 5; ++k) {
    Mover m;
    m.car = false;
    m.y = horizon + h / 20 + rng.uniform(-h / 60, h / 60);
    m.speed = (k % 2 ? -1 : 1) * rng.uniform(0.02, 0.05) * w;
    m.x0 = rng.uniform(0, w);
    m.colour = cv::Scalar(rng.uniform(20, 200), rng.uniform(20, 200), rng.uniform(20, 200));
    world.movers.push_back(m);
  }
  return world;
}

// Frame `i` of the scene: BGR, the same every time it is asked for.
cv::Mat source_frame(const World& world, int i) {
  const double t = static_cast<double>(i) / FPS;
  const int w = world.size.width, h = world.size.height;
  cv::Mat frame;
  // Clouds passing: the light drifts by a few per cent.
  world.background.convertTo(frame, CV_8UC3,
                             1.0 + 0.04 * std::sin(t * 0.4) + 0.02 * std::sin(t * 1.3));
  constexpr int SHIFT = 4;  // sub-pixel positions
  const auto p = [](double x, double y) {
    return cv::Point(static_cast<int>(x * (1 << SHIFT)), static_cast<int>(y * (1 << SHIFT)));
  };
  for (const Mover& m : world.movers) {
    const double span = w * 1.4;
    const double x = std::fmod(std::fmod(m.x0 + m.speed * t, span) + span, span) - w * 0.2;
    if (m.car) {
      const double len = w / 7.0 * m.scale, tall = h / 14.0 * m.scale;
      cv::rectangle(frame, p(x, m.y - tall), p(x + len, m.y), m.colour, cv::FILLED, cv::LINE_AA,
                    SHIFT);
      cv::rectangle(frame, p(x + len * 0.2, m.y - tall * 1.6), p(x + len * 0.75, m.y - tall),
                    m.colour * 0.9, cv::FILLED, cv::LINE_AA, SHIFT);
      cv::rectangle(frame, p(x + len * 0.27, m.y - tall * 1.5),
                    p(x + len * 0.68, m.y - tall * 1.05), cv::Scalar(70, 60, 50), cv::FILLED,
                    cv::LINE_AA, SHIFT);
      for (const double wx : {0.2, 0.8}) {
        cv::circle(frame, p(x + len * wx, m.y), static_cast<int>(tall * 0.35 * (1 << SHIFT)),
                   cv::Scalar(25, 25, 25), cv::FILLED, cv::LINE_AA, SHIFT);
      }
    } else {
      const double tall = h / 9.0, step = std::abs(std::sin(t * 6 + m.x0));
      cv::ellipse(frame, p(x, m.y - tall * 0.55),
                  cv::Size(static_cast<int>(tall * 0.14 * 16), static_cast<int>(tall * 0.3 * 16)),
                  0, 0, 360, m.colour, cv::FILLED, cv::LINE_AA, SHIFT);
      cv::circle(frame, p(x, m.y - tall * 0.95), static_cast<int>(tall * 0.1 * 16),
                 cv::Scalar(120, 150, 190), cv::FILLED, cv::LINE_AA, SHIFT);
      for (const double leg : {-1.0, 1.0})
        cv::line(frame, p(x, m.y - tall * 0.3), p(x + leg * step * tall * 0.15, m.y),
                 cv::Scalar(50, 40, 40), std::max(2, h / 200), cv::LINE_AA, SHIFT);
    }
  }
  cv::Mat noise(frame.size(), CV_16SC3);
  cv::RNG rng(1000 + i);
  rng.fill(noise, cv::RNG::NORMAL, 0, 3);
  cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
  return frame;
}

cv::Mat luma(const cv::Mat& bgr) {
  cv::Mat y;
  cv::cvtColor(bgr, y, cv::COLOR_BGR2GRAY);
  return y;
}

// SSIM of two 8-bit planes (Wang et al., an 11x11 Gaussian of sigma 1.5).
double ssim(const cv::Mat& a8, const cv::Mat& b8) {
  constexpr double C1 = 6.5025, C2 = 58.5225;
  cv::Mat a, b;
  a8.convertTo(a, CV_32F);
  b8.convertTo(b, CV_32F);
  const auto blur = [](const cv::Mat& m) {
    cv::Mat out;
    cv::GaussianBlur(m, out, {11, 11}, 1.5);
    return out;
  };
  const cv::Mat mu_a = blur(a), mu_b = blur(b);
  const cv::Mat mu_a2 = mu_a.mul(mu_a), mu_b2 = mu_b.mul(mu_b), mu_ab = mu_a.mul(mu_b);
  const cv::Mat var_a = blur(a.mul(a)) - mu_a2, var_b = blur(b.mul(b)) - mu_b2;
  const cv::Mat cov = blur(a.mul(b)) - mu_ab;
  cv::Mat num = (2 * mu_ab + C1).mul(2 * cov + C2);
  cv::Mat den = (mu_a2 + mu_b2 + C1).mul(var_a + var_b + C2);
  cv::Mat map;
  cv::divide(num, den, map);
  return cv::mean(map)[0];
}

struct Row {
  std::string name;
  std::string settings;
  std::string path;       // the file made
  double cpu = 0;         // seconds, the program's
  double camera_cpu = 0;  // seconds, the camera's own JPEG encoding
  // Measured on decoding.
  int frames = 0;
  double ssim_sum = 0, ssim_min = 1, sq_err = 0;
  double pixels = 0;
};

#ifdef ORVANTA_HAVE_TURBOJPEG
std::vector<std::uint8_t> camera_jpeg(tjhandle tj, const cv::Mat& bgr, int quality) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, bgr.data, bgr.cols, static_cast<int>(bgr.step), bgr.rows, TJPF_BGR, &out, &size,
              TJSAMP_422, quality, TJFLAG_FASTDCT);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  return bytes;
}
#endif

std::vector<std::uint8_t> jpeg(const cv::Mat& bgr, int quality, void* tj) {
#ifdef ORVANTA_HAVE_TURBOJPEG
  if (tj) return camera_jpeg(static_cast<tjhandle>(tj), bgr, quality);
#else
  (void)tj;
#endif
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
  return bytes;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Wraps a BGR picture for H264File (which converts it as the export's decoder output).
AVFrame* wrap(const cv::Mat& bgr) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_BGR24;
  frame->width = bgr.cols;
  frame->height = bgr.rows;
  frame->data[0] = bgr.data;
  frame->linesize[0] = static_cast<int>(bgr.step);
  return frame;
}

void measure(const World& world, int count, std::vector<Row>& rows) {
  std::vector<cv::VideoCapture> readers;
  for (Row& row : rows) {
    readers.emplace_back(row.path, cv::CAP_FFMPEG);
    if (!readers.back().isOpened()) fail("cannot read " + row.path);
  }
  for (int i = 0; i < count; ++i) {
    const cv::Mat y = luma(source_frame(world, i));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      cv::Mat decoded;
      if (!readers[r].read(decoded)) continue;
      const cv::Mat dy = luma(decoded);
      Row& row = rows[r];
      const double s = ssim(y, dy);
      row.ssim_sum += s;
      row.ssim_min = std::min(row.ssim_min, s);
      const double err = cv::norm(y, dy, cv::NORM_L2);
      row.sq_err += err * err;
      row.pixels += static_cast<double>(y.total());
      ++row.frames;
    }
  }
}

void run(cv::Size size, int seconds, const fs::path& root) {
  const World world = make_world(size);
  const int count = seconds * FPS;
  const fs::path base = root / std::to_string(size.width);
  const std::int64_t start_ms = 1797326100000;  // 2026-12-15 09:15:00 UTC
  const TimePoint first{std::chrono::milliseconds(start_ms)};
  fs::create_directories(base);
  cv::imwrite((base / "scene.png").string(), source_frame(world, 40));

  struct Recording {
    Row row;
    std::unique_ptr<FrameWriter> writer;
    int quality = 0;  // a camera's JPEG quality; 0 for an encoded recording
    fs::path dir;
  };
  std::vector<Recording> recs;
  const auto add = [&](const std::string& key, const std::string& name, VideoCodec codec,
                       int quality) {
    Recording rec;
    rec.dir = base / key;
    fs::create_directories(rec.dir);
    const std::string path = chunk_file_name(rec.dir.string(), 0, local_time(first));
    std::error_code ec;
    const std::shared_ptr<Storage> storage = mp4_storage(FPS, "bench", "", codec);
    // A JPEG file's track needs only the codec and the size of its first packet.
    const CameraPacket first_jpeg{CameraPacket::Codec::Mjpeg, size, {}, true};
    rec.writer =
        quality ? storage->open_copied(path, size, first, first, "", first_jpeg, BurnedIn{}, ec)
                : storage->open_captioned(path, size, first, first, "", ec);
    if (!rec.writer) fail("cannot write " + path + ": " + ec.message());
    rec.row.name = name;
    rec.row.path = path;
    rec.row.settings =
        quality ? "JPEG q" + std::to_string(quality) + ", copied" : rec.writer->encoder();
    rec.quality = quality;
    recs.push_back(std::move(rec));
  };
  add("mpeg4", "MPEG-4 recording", VideoCodec::Mpeg4, 0);
  add("h264", "H.264 recording", VideoCodec::H264, 0);
  add("camera80", "camera, MJPEG", VideoCodec::Camera, 80);
  add("camera90", "camera, MJPEG", VideoCodec::Camera, 90);
  recs[0].row.settings += " q" + std::to_string(Mp4Settings{}.qscale);
  if (recs[1].row.settings == "libx264")
    recs[1].row.settings +=
        std::string(" ") + RECORD_X264_PRESET + " CRF " + std::to_string(RECORD_X264_CRF);

  // The export's encoder on the source frames.
  Row direct{"H.264 export of the source",
             std::string("libx264 ") + H264_PRESET + " CRF " + std::to_string(H264_CRF),
             (base / "export_source.mp4").string()};
  std::error_code ec;
  const os::FileHandle direct_file = os::create_new_file(direct.path, ec);
  if (direct_file == os::NO_FILE) fail("cannot write " + direct.path + ": " + ec.message());
  std::unique_ptr<H264File> h264 = H264File::open(direct_file, direct.path, size, FPS, {}, ec);
  if (!h264) fail("cannot encode " + direct.path + ": " + ec.message());

#ifdef ORVANTA_HAVE_TURBOJPEG
  tjhandle tj = tjInitCompress();
#else
  void* tj = nullptr;
#endif
  for (int i = 0; i < count; ++i) {
    const cv::Mat frame = source_frame(world, i);
    for (Recording& rec : recs) {
      if (rec.quality) {
        double t = thread_cpu();
        auto packet = std::make_shared<CameraPacket>();
        packet->size = size;
        packet->bytes = jpeg(frame, rec.quality, tj);
        rec.row.camera_cpu += thread_cpu() - t;
        t = thread_cpu();
        if (rec.writer->write_packet(*packet, i)) fail("cannot write " + rec.row.path);
        rec.row.cpu += thread_cpu() - t;
      } else {
        const double t = thread_cpu();
        if (rec.writer->write(frame, i)) fail("cannot write " + rec.row.path);
        rec.row.cpu += thread_cpu() - t;
      }
    }
    AVFrame* picture = wrap(frame);
    const double t = thread_cpu();
    if (h264->write(*picture, i * 1000 / FPS, 1000 / FPS)) fail("cannot encode " + direct.path);
    direct.cpu += thread_cpu() - t;
    av_frame_free(&picture);
  }
#ifdef ORVANTA_HAVE_TURBOJPEG
  tjDestroy(tj);
#endif
  {
    const double t = thread_cpu();
    if (h264->finish()) fail("cannot finish " + direct.path);
    direct.cpu += thread_cpu() - t;
    h264.reset();
    os::close_file(direct_file);
  }
  std::vector<Row> rows;
  for (Recording& rec : recs) {
    const double t = thread_cpu();
    rec.writer->close();
    rec.row.cpu += thread_cpu() - t;
    rec.writer.reset();
    finalise_file(rec.row.path);  // as the recorder's finaliser does, off the encoder's clock
    rows.push_back(rec.row);
  }
  rows.push_back(direct);
  // Plain exports of the MPEG-4 and the q80 camera recording, as the dialog makes them.
  for (const char* key : {"mpeg4", "camera80"}) {
    ExportRequest request;
    request.session = group_sessions(probe_folder((base / key).string())).front();
    request.start_ms = request.session.start_ms;
    request.end_ms = request.session.end_ms;
    request.cams = {0};
    request.out_dir = (base / (std::string("export_") + key)).string();
    const double cpu = process_cpu();
    const ExportResult result = run_export(request, [] { return false; });
    if (result.error || result.files.size() != 1)
      fail(std::string("export of ") + key +
           " failed: " + (result.error ? failure_text(*result.error) : ""));
    Row row{std::string("H.264 export of the ") +
                (key == std::string("mpeg4") ? "MPEG-4 recording" : "camera's q80 recording"),
            std::string("libx264 ") + H264_PRESET + " CRF " + std::to_string(H264_CRF),
            result.files.front()};
    row.cpu = process_cpu() - cpu;
    rows.push_back(row);
  }
  measure(world, count, rows);

  std::printf("\n**%dx%d**, %d s at %d fps\n\n", size.width, size.height, seconds, FPS);
  std::printf(
      "| stored as | settings | MB per minute | CPU s per minute | SSIM (Y) | worst frame | "
      "PSNR (Y) | frames |\n|---|---|---|---|---|---|---|---|\n");
  const double minutes = seconds / 60.0;
  for (const Row& row : rows) {
    const double mse = row.sq_err / std::max(1.0, row.pixels);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", row.cpu / minutes);
    std::string cpu = text;
    if (row.camera_cpu > 0) {
      std::snprintf(text, sizeof text, " (the camera's JPEGs: %.1f)", row.camera_cpu / minutes);
      cpu += text;
    }
    std::printf("| %s | %s | %.1f | %s | %.4f | %.4f | %.2f dB | %d of %d |\n", row.name.c_str(),
                row.settings.c_str(), fs::file_size(row.path) / 1e6 / minutes, cpu.c_str(),
                row.ssim_sum / std::max(1, row.frames), row.ssim_min,
                10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), row.frames, count);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::run_opencv_on_callers_thread();
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
  const fs::path root = fs::temp_directory_path() / "orvanta_codec_quality";
  fs::remove_all(root);
  fs::create_directories(root);
  std::printf(
      "## Size and quality by codec (a frame of the scene: %s/*/scene.png, kept with KEEP=1)\n",
      root.c_str());
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) run(size, seconds, root);
  if (!std::getenv("KEEP")) fs::remove_all(root);
  return 0;
}
