// SPDX-License-Identifier: GPL-2.0-or-later
// Review's resident memory on a recordings folder: the window opened on it (offscreen), once
// every camera's activity is read. Run by review_bench on its month; by hand:
//   build/bench/review_memory FOLDER [whole]
// "whole" gives the player every score of every camera as well, as Review held them before
// it kept only their summary and the scores around the view.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "activity/activity.h"
#include "ui_review/review_window.h"
#include "ui_review/session_player.h"

namespace {

// "VmRSS" or "VmHWM" of this process, in MB.
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: review_memory FOLDER [whole]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool whole = argc > 2 && std::string(argv[2]) == "whole";
  orvanta::ReviewWindow window(QString::fromLocal8Bit(argv[1]), {});
  QSignalSpy listed(&window, &orvanta::ReviewWindow::sessions_listed);
  window.resize(1280, 800);
  window.show();
  QElapsedTimer waited;
  waited.start();
  while (!window.player() && waited.elapsed() < 600000) QTest::qWait(50);
  orvanta::SessionPlayer* player = window.player();
  if (!player) {
    std::fprintf(stderr, "no timeline opened\n");
    return 1;
  }
  while (!player->activity_read() && waited.elapsed() < 1200000) QTest::qWait(50);
  if (whole) {
    std::map<int, std::vector<orvanta::ActivitySample>> all;
    for (const orvanta::RecordingFile& file : player->session().files) {
      const auto samples = orvanta::read_activity(file.path);
      all[file.cam].insert(all[file.cam].end(), samples.begin(), samples.end());
    }
    for (auto& [cam, samples] : all) {
      auto intervals = orvanta::activity_intervals(cam, samples);
      player->set_activity(cam, std::move(samples), std::move(intervals));
    }
  }
  QTest::qWait(500);
  std::printf("%.0f %.0f %.1f\n", status_mb("VmRSS"), status_mb("VmHWM"),
              waited.elapsed() / 1000.0);
  return 0;
}
