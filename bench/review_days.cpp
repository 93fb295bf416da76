// SPDX-License-Identifier: GPL-2.0-or-later
// Recordings of several days with activity, and Review's pictures of them: four cameras,
// four short sessions a day over three days, someone crossing each picture now and then (the
// activity scores stored beside each chunk as the recorder stores them). Then opens Review on
// the folder, as the program does, and saves the timeline over the days and the session list.
// Run (no display needed):
//   QT_QPA_PLATFORM=offscreen build/bench/review_days FOLDER timeline.png [list.png]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include "activity/activity.h"
#include "chunk_files/chunk_names.h"
#include "mp4/finalise.h"
#include "mp4/mp4_writer.h"
#include "theme/theme.h"
#include "ui_review/review_window.h"
#include "ui_review/session_player.h"
#include "ui_review/timeline_view.h"

namespace fs = std::filesystem;
using namespace orvanta;

namespace {

constexpr int kCams = 4;
// A picture a second is enough for a still picture of the timeline, and quick to make.
constexpr int kFps = 1;
constexpr int kSessionS = 30 * 60;
const char* const kCaptions[kCams] = {"Door", "Yard", "Hall", "Garage"};

// Whether someone is in camera `cam`'s picture `s` seconds into session `n`, and where.
double walker(int n, int cam, double s) {
  // Two or three visits a session, each camera its own.
  for (int visit = 0; visit < 3; ++visit) {
    const double from = 60 + visit * 600 + ((n * 7 + cam * 23 + visit * 31) % 400);
    const double length = 20 + ((n + cam + visit) % 4) * 25;
    if ((n * 5 + cam * 3 + visit) % (2 + n % 3) != 0 && s >= from && s < from + length)
      return (s - from) / length;
  }
  return -1;
}

cv::Mat picture(int cam, int n, double s) {
  const cv::Size size(320, 240);
  const cv::Scalar tone[kCams] = {{70, 90, 110}, {60, 110, 70}, {100, 90, 80}, {80, 80, 95}};
  cv::Mat frame(size, CV_8UC3, tone[cam]);
  cv::rectangle(frame, {0, 170}, {320, 240}, tone[cam] * 0.6, cv::FILLED);
  cv::rectangle(frame, {40 + 50 * cam, 60}, {110 + 50 * cam, 170}, tone[cam] * 1.4, cv::FILLED);
  const double at = walker(n, cam, s);
  if (at >= 0) {
    const int x = static_cast<int>(20 + at * 280);
    cv::ellipse(frame, {x, 150}, {14, 40}, 0, 0, 360, cv::Scalar(40, 60, 200), cv::FILLED);
    cv::circle(frame, {x, 100}, 12, cv::Scalar(120, 170, 230), cv::FILLED);
  }
  return frame;
}

void record_session(const std::string& dir, int n, std::int64_t start_ms) {
  for (int cam = 0; cam < kCams; ++cam) {
    const std::tm local = local_time(TimePoint(std::chrono::milliseconds(start_ms)));
    const std::string path = chunk_file_name(dir, cam, local);
    Mp4Settings settings;
    settings.start_time_ms = start_ms;
    settings.session_start_ms = start_ms;
    settings.caption = kCaptions[cam];
    std::error_code ec;
    auto writer = Mp4Writer::open(path, {320, 240}, settings, ec);
    if (!writer) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
    std::ofstream scores(activity_file_name(path));
    scores << ACTIVITY_HEADER;
    for (int i = 0; i < kSessionS * kFps; ++i) {
      const double s = static_cast<double>(i) / kFps;
      writer->write(picture(cam, n, s), i * (20 / kFps), 20 / kFps);
      // Four scores a second, as the recorder keeps them.
      for (int q = 0; q < 4; ++q) {
        const double t = s + q * 0.25;
        const double at = walker(n, cam, t);
        const float score = at < 0 ? 0.0f : static_cast<float>(0.04 + 0.2 * std::sin(at * 3.14));
        scores << activity_line({start_ms + static_cast<std::int64_t>(t * 1000), score});
      }
    }
    writer->close();
    finalise_file(path);
  }
}

// 13 to 15 December 2026, local time: morning, noon, evening and night.
void make_recordings(const std::string& dir) {
  const int times[] = {7 * 60 + 30, 12 * 60 + 10, 17 * 60 + 45, 21 * 60 + 20};
  int n = 0;
  for (int day = 13; day <= 15; ++day) {
    for (int minutes : times) {
      std::tm local{};
      local.tm_year = 2026 - 1900;
      local.tm_mon = 11;
      local.tm_mday = day;
      local.tm_hour = minutes / 60;
      local.tm_min = minutes % 60;
      local.tm_isdst = -1;
      record_session(dir, n++, static_cast<std::int64_t>(local_mktime(local)) * 1000);
    }
  }
}

// Runs the event loop until `done` says so, at most `ms`.
template <class Done>
bool wait_for(Done done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: review_days FOLDER timeline.png [list.png]\n");
    return 2;
  }
  const std::string dir = argv[1];
  fs::create_directories(dir);
  if (fs::is_empty(dir)) make_recordings(dir);  // else made before
  QApplication app(argc, argv);

  app.setStyleSheet(QString::fromStdString(indicator_style()));
  ReviewWindow window(QString::fromStdString(dir), {});
  window.setStyleSheet(QString("background:%1; color:%2;").arg(BACKGROUND, FOREGROUND));
  window.resize(1280, 800);
  window.show();
  if (!wait_for([&] { return window.player() != nullptr; }, 30000)) {
    std::fprintf(stderr, "Review did not open the folder\n");
    return 1;
  }
  SessionPlayer* player = window.player();
  if (!wait_for([&] { return player->activity_read(); }, 20000))
    std::fprintf(stderr, "the activity was not read\n");
  std::fprintf(stderr, "%zu activities\n", player->activity().size());
  // The three days across the timeline, the playhead on an activity of the last evening.
  player->timeline()->show_span(player->session().start_ms - 3600000,
                                player->session().end_ms + 3600000);
  player->seek(player->session().parts[10].start_ms);
  player->next_activity();
  wait_for([] { return false; }, 1500);
  window.grab().save(QString::fromLocal8Bit(argv[2]));
  if (argc > 3) {
    window.show_list();
    wait_for([] { return false; }, 200);
    window.grab().save(QString::fromLocal8Bit(argv[3]));
  }
  return 0;
}
