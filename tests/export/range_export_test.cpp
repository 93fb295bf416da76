// SPDX-License-Identifier: GPL-2.0-or-later
// Exports of recordings made by the real recorder, decoded again: the plain files start on
// the keyframe at or before the start and hold the recording's own frames up to the end,
// across chunk files; the mosaic shows every camera at each moment as Review does; a
// cancelled or failed export leaves nothing behind and the recordings as they were.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "chunk_files/chunk_names.h"
#include "chunk_files/local_moment.h"
#include "export/export_plan.h"
#include "export/range_export.h"
#include "mp4/finalise.h"
#include "recorder/recorder.h"
#include "review/folder_scan.h"
#include "support/damaged_file.h"
#include "support/failure_words.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/video_probe.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A frame as the recording holds it: when it begins, what it shows, whether it is a keyframe.
struct Shown {
  std::int64_t at = 0;  // ms: wall-clock time for a recording, since the first for an export
  int number = -1;
  bool key = false;
  std::string bytes;  // the frame's packet as the file holds it
};

// Every frame of a file, from FFmpeg's demuxer (times, keyframes) and OpenCV's decoder
// (pictures), which must agree on how many there are.
std::vector<Shown> frames_of(const std::string& path, std::int64_t start_ms = 0) {
  std::vector<Shown> shown;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return shown;
  avformat_find_stream_info(fmt, nullptr);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(fmt, packet) >= 0) {
    const AVRational tb = fmt->streams[packet->stream_index]->time_base;
    shown.push_back(Shown{start_ms + av_rescale_q(packet->pts, tb, AVRational{1, 1000}), -1,
                          (packet->flags & AV_PKT_FLAG_KEY) != 0,
                          std::string(reinterpret_cast<const char*>(packet->data),
                                      static_cast<size_t>(packet->size))});
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&fmt);
  // In the order they show: H.264's B-frames come after the frames they stand between.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Shown& a, const Shown& b) { return a.at < b.at; });
  const std::vector<cv::Mat> pictures = decode_frames(path);
  EXPECT_EQ(pictures.size(), shown.size()) << path;
  for (size_t i = 0; i < std::min(pictures.size(), shown.size()); ++i)
    shown[i].number = read_number(pictures[i]);
  return shown;
}

std::vector<int> numbers(const std::vector<Shown>& frames) {
  std::vector<int> out;
  for (const Shown& f : frames) out.push_back(f.number);
  return out;
}

// Names and sizes of every file in a folder.
std::map<std::string, std::uintmax_t> listing(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  for (const auto& entry : fs::directory_iterator(dir))
    out[entry.path().filename().string()] = entry.file_size();
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Two cameras recorded together for 70 s on one fake clock in 1-minute chunks, from
// 10:15:00.500: camera 0 ("Door") throughout, its first chunk rewritten as plain MP4 and its
// second left fragmented (as a file being recorded is); camera 1 ("Yard") until 40 s. Every
// frame carries the moment it was captured, in 10 ms since the recording began.
class Recorded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<TempDir>();
    const std::string rec = (tmp_->path() / "rec").string();
    auto clock = std::make_shared<FakeClock>();
    // Half a second past a whole one: keyframes then fall in the second before the start's.
    clock->advance(milliseconds(500));
    {
      CameraRecorder door(rec, 0, 1, 60, "mp4v", 20.0, clock, nullptr, nullptr, false, "Door");
      CameraRecorder yard(rec, 1, 1, 60, "mp4v", 20.0, clock, nullptr, nullptr, false, "Yard");
      door.start();
      yard.start();
      for (int ms = 0; ms < 70000; ms += 50) {
        door.write_frame(numbered_frame(ms / 10));
        if (ms < 40000) yard.write_frame(numbered_frame(ms / 10));
        if (ms == 40000) yard.stop();
        if (ms % 200 == 0) {
          door.flush();
          yard.flush();
        }
        clock->advance(milliseconds(50));
      }
      door.stop();
    }
    const std::vector<Session> sessions = group_sessions(probe_folder(rec));
    ASSERT_EQ(sessions.size(), 1u);
    for (const RecordingFile& file : sessions.front().files) {
      if (file.cam == 0 && file.start_ms == sessions.front().start_ms) {
        ASSERT_EQ(finalise_file(file.path).outcome, FinaliseOutcome::Finalised);
      }
    }
    session_ = std::make_unique<Session>(group_sessions(probe_folder(rec)).front());
    for (int cam : {0, 1}) {
      for (const RecordingFile& file : session_->files) {
        if (file.cam != cam) continue;
        const std::vector<Shown> frames = frames_of(file.path, file.start_ms);
        source_[cam].insert(source_[cam].end(), frames.begin(), frames.end());
      }
    }
  }
  static void TearDownTestSuite() {
    session_.reset();
    tmp_.reset();
    source_.clear();
  }

  static std::string rec_dir() { return (tmp_->path() / "rec").string(); }
  // The moment `seconds` after the recording began.
  static std::int64_t t(double seconds) {
    return session_->start_ms + static_cast<std::int64_t>(seconds * 1000 + 0.5);
  }

  ExportRequest request(std::vector<int> cams, double from, double to, bool mosaic = false) {
    ExportRequest r;
    r.session = *session_;
    r.start_ms = t(from);
    r.end_ms = t(to);
    r.cams = std::move(cams);
    r.mosaic = mosaic;
    r.out_dir = (out.path() / "exports").string();
    return r;
  }

  // What the recording holds of camera `cam` from the keyframe at or before `start_ms` (or
  // its first frame after it) up to `end_ms`.
  static std::vector<Shown> recorded(int cam, std::int64_t start_ms, std::int64_t end_ms) {
    const std::vector<Shown>& all = source_[cam];
    size_t first = 0;
    while (first < all.size() && all[first].at <= start_ms) ++first;
    while (first > 0 && first <= all.size() && !all[first - 1].key) --first;
    if (first > 0) --first;
    std::vector<Shown> out;
    for (size_t i = first; i < all.size() && all[i].at < end_ms; ++i) out.push_back(all[i]);
    return out;
  }

  // The frame camera `cam` shows at `t_ms`.
  static int shown_at(int cam, std::int64_t t_ms) {
    int number = -1;
    for (const Shown& f : source_[cam])
      if (f.at <= t_ms) number = f.number;
    return number;
  }

  static inline std::unique_ptr<TempDir> tmp_;
  static inline std::unique_ptr<Session> session_;
  static inline std::map<int, std::vector<Shown>> source_;
  TempDir out;
};

// A stretch recorded in H.264 already plays everywhere: its export is the recorded packets,
// byte for byte, without asking for an exact copy.
TEST(RecordedInH264, PlainExportIsAStreamCopy) {
  TempDir tmp;
  const std::string rec = (tmp.path() / "rec").string();
  auto clock = std::make_shared<FakeClock>();
  clock->advance(milliseconds(500));
  {
    CameraRecorder door(rec, 0, 1, 60, "mp4v", 20.0, clock,
                        mp4_storage(20.0, "", "", VideoCodec::H264), nullptr, false, "Door");
    door.start();
    for (int ms = 0; ms < 6000; ms += 50) {
      door.write_frame(numbered_frame(ms / 10));
      if (ms % 200 == 0) door.flush();
      clock->advance(milliseconds(50));
    }
    door.stop();
  }
  const std::vector<Session> sessions = group_sessions(probe_folder(rec));
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(sessions.front().files.size(), 1u);
  ExportRequest r;
  r.session = sessions.front();
  r.start_ms = r.session.start_ms + 1200;
  r.end_ms = r.session.start_ms + 4000;
  r.cams = {0};
  r.out_dir = (tmp.path() / "exports").string();
  const ExportResult result = run_export(r, [] { return false; });
  ASSERT_EQ(words(result.error), std::nullopt);
  ASSERT_EQ(result.files.size(), 1u);

  const std::vector<Shown> source =
      frames_of(sessions.front().files.front().path, sessions.front().start_ms);
  const std::vector<Shown> got = frames_of(result.files[0]);
  ASSERT_FALSE(got.empty());
  // From the keyframe at or before the start: the recording's own packets, in order.
  std::size_t first = 0;
  while (first + 1 < source.size() && source[first + 1].at <= r.start_ms) ++first;
  while (first > 0 && !source[first].key) --first;
  EXPECT_LT(source[first].at, r.start_ms) << "the stretch starts between keyframes";
  ASSERT_LE(first + got.size(), source.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i].bytes, source[first + i].bytes) << i;
  if (const auto probe = ffprobe(result.files[0])) {
    EXPECT_EQ(probe->codec, "h264");
  }
}

TEST_F(Recorded, TheRecordingIsWhatTheTestsAssume) {
  ASSERT_EQ(session_->cams, (std::vector<int>{0, 1}));
  EXPECT_EQ(session_->files.size(), 3u);
  EXPECT_EQ(source_[0].size(), 1400u);
  EXPECT_EQ(source_[1].size(), 800u);
  EXPECT_EQ(source_[0][0].number, 0);
  EXPECT_EQ(source_[0][1399].number, 6995);
}

// Plain files: the recorded frames from the keyframe at or before the start up to the end,
// decoded again, timed as recorded, tagged with their first frame's moment and the caption.
// By default encoded into H.264 that browsers play: High profile, YUV 4:2:0, a keyframe at
// least every 2 s, the index in front; as recorded, the recorded packets byte for byte.
TEST_F(Recorded, PlainExportHoldsTheRecordedFramesFromTheKeyframeBeforeTheStart) {
  struct Case {
    const char* what;
    double from, to;
  };
  const std::vector<Case> cases = {
      {"just after a keyframe", 10.02, 15.0},
      {"on a keyframe", 12.0, 12.5},
      {"across the chunk boundary, plain into fragmented", 58.3, 62.0},
      {"inside a fragmented file", 65.55, 66.0},
      {"shorter than a frame", 20.01, 20.02},
  };
  for (const bool as_recorded : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (as_recorded ? ", as recorded" : ", in H.264"));
      TempDir dir;
      ExportRequest r = request({0}, c.from, c.to);
      r.out_dir = dir.str();
      r.as_recorded = as_recorded;
      const ExportResult result = run_export(r, [] { return false; });
      ASSERT_EQ(words(result.error), std::nullopt);
      ASSERT_EQ(result.files.size(), 1u);
      EXPECT_EQ(result.files[0], export_file_name(dir.str(), 0, r.start_ms));

      const std::vector<Shown> want = recorded(0, r.start_ms, r.end_ms);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(want.front().key);
      EXPECT_LE(want.front().at, r.start_ms);
      EXPECT_GT(want.front().at, r.start_ms - 1000);
      const std::vector<Shown> got = frames_of(result.files[0]);
      EXPECT_EQ(numbers(got), numbers(want));
      // Timed as recorded, from 0: across the chunk boundary too.
      for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        ASSERT_EQ(got[i].at, want[i].at - want.front().at) << i;
        if (as_recorded) {
          ASSERT_EQ(got[i].bytes, want[i].bytes) << i;
        }
      }
      if (!as_recorded) {
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(got.front().key);
        std::int64_t last_key = 0;
        for (const Shown& f : got) {
          EXPECT_LE(f.at - last_key, 2000) << f.at;
          if (f.key) last_key = f.at;
        }
        const std::vector<std::uint64_t> moov = top_level_boxes(result.files[0], "moov");
        const std::vector<std::uint64_t> mdat = top_level_boxes(result.files[0], "mdat");
        ASSERT_EQ(moov.size(), 1u);
        ASSERT_EQ(mdat.size(), 1u);
        EXPECT_LT(moov[0], mdat[0]) << "the index in front";
      }

      const RecordingFile tags = probe_recording(result.files[0]);
      EXPECT_TRUE(tags.exact_start);
      EXPECT_EQ(tags.start_ms, want.front().at);
      EXPECT_EQ(tags.caption, "Door");
      if (const auto probe = ffprobe(result.files[0])) {
        EXPECT_TRUE(probe->clean);
        EXPECT_EQ(probe->codec, as_recorded ? "mpeg4" : "h264");
        if (!as_recorded) {
          EXPECT_EQ(probe->profile, "High");
        }
        EXPECT_EQ(probe->pix_fmt, "yuv420p");
        EXPECT_EQ(probe->frames, static_cast<int>(want.size()));
        EXPECT_NEAR(probe->duration, 0.05 * static_cast<double>(want.size()), 0.051);
      }
    }
  }
}

TEST_F(Recorded, PlainExportMakesAFileForEachCameraWithAPicture) {
  const ExportRequest both = request({1, 0}, 38.6, 39.5);
  ExportResult result = run_export(both, [] { return false; });
  ASSERT_EQ(words(result.error), std::nullopt);
  // Both named after the stretch's start, whichever keyframe each begins on.
  EXPECT_EQ(result.files, (std::vector<std::string>{export_file_name(both.out_dir, 0, t(38.6)),
                                                    export_file_name(both.out_dir, 1, t(38.6))}));
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(numbers(frames_of(result.files[1])), numbers(recorded(1, t(38.6), t(39.5))));
  EXPECT_EQ(probe_recording(result.files[1]).caption, "Yard");
  EXPECT_TRUE(result.notes.empty());

  // After 41 s camera 1 has nothing: left out, and said so.
  result = run_export(request({0, 1}, 45.0, 46.0), [] { return false; });
  ASSERT_EQ(words(result.error), std::nullopt);
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.notes, std::vector<std::string>{"Yard: no recording"});
  EXPECT_NE(export_result_text(result).find("\nYard: no recording"), std::string::npos);
}

TEST_F(Recorded, AnExportNeverWritesOverAFile) {
  ExportRequest r = request({0}, 5.0, 6.0);
  fs::create_directories(r.out_dir);
  const std::string taken = export_file_name(r.out_dir, 0, r.start_ms);
  std::ofstream(taken) << "someone's notes";
  const ExportResult first = run_export(r, [] { return false; });
  const ExportResult second = run_export(r, [] { return false; });
  ASSERT_EQ(first.files.size(), 1u);
  ASSERT_EQ(second.files.size(), 1u);
  EXPECT_EQ(fs::path(first.files[0]).stem().string(), fs::path(taken).stem().string() + "_1");
  EXPECT_EQ(fs::path(second.files[0]).stem().string(), fs::path(taken).stem().string() + "_2");
  EXPECT_EQ(fs::file_size(taken), 15u);
}

// The mosaic: both cameras side by side at 20 fps; camera 1's picture until Review stops
// showing it, then black with its caption and "No recording".
TEST_F(Recorded, MosaicShowsEveryCameraAtEachMomentAndSaysWhereOneHasNoPicture) {
  const ExportRequest r = request({0, 1}, 39.5, 42.0, true);
  const ExportResult result = run_export(r, [] { return false; });
  ASSERT_EQ(words(result.error), std::nullopt);
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0], export_file_name(r.out_dir, -1, r.start_ms));
  const std::vector<cv::Mat> frames = decode_frames(result.files[0]);
  ASSERT_EQ(frames.size(), 50u);
  int missing = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(frames[k].size(), cv::Size(320, 120));
    const std::int64_t at = r.start_ms + static_cast<std::int64_t>(k) * 50;
    const cv::Mat left = frames[k](cv::Rect(0, 0, 160, 120));
    const cv::Mat right = frames[k](cv::Rect(160, 0, 160, 120));
    EXPECT_EQ(read_number(left), shown_at(0, at));
    if (locate(r.session, 1, at).file >= 0) {
      EXPECT_EQ(read_number(right), shown_at(1, at));
      continue;
    }
    ++missing;
    // Black, the caption at the top left, why in the middle.
    cv::Mat grey;
    cv::extractChannel(right, grey, 1);
    EXPECT_LT(cv::mean(grey)[0], 40);
    double top = 0, middle = 0, bottom = 0;
    cv::minMaxLoc(grey(cv::Rect(0, 0, 80, 24)), nullptr, &top);
    cv::minMaxLoc(grey(cv::Rect(20, 44, 120, 20)), nullptr, &middle);
    cv::minMaxLoc(grey(cv::Rect(0, 90, 160, 30)), nullptr, &bottom);
    EXPECT_GT(top, 180);
    EXPECT_GT(middle, 180);
    EXPECT_LT(bottom, 60);
  }
  EXPECT_GT(missing, 10);
  EXPECT_LT(missing, 40);
  const RecordingFile tags = probe_recording(result.files[0]);
  EXPECT_EQ(tags.start_ms, r.start_ms);
  if (const auto probe = ffprobe(result.files[0])) {
    EXPECT_TRUE(probe->clean);
    EXPECT_EQ(probe->rate, "20/1");
    EXPECT_NEAR(probe->duration, 2.5, 0.051);
    EXPECT_EQ(probe->codec, "h264");
    EXPECT_EQ(probe->profile, "High");
    EXPECT_EQ(probe->pix_fmt, "yuv420p");
  }
  EXPECT_EQ(read_mp4_layout(result.files[0]).fragmented, false);
  EXPECT_LT(top_level_boxes(result.files[0], "moov").at(0),
            top_level_boxes(result.files[0], "mdat").at(0));
}

// Cancelled at any point, or failed, an export leaves no file of its own; the recordings
// are never touched.
// A damaged chunk a crash left (no index of its fragments), from the middle of the copied
// stretch on: the export keeps every whole frame the chunk still holds, after the damage too,
// each frame decoding again, and says which stretch it left out and why. FFmpeg's demuxer
// stops at the first two; the third is the camera's last chunk cut off where it ended.
TEST_F(Recorded, ExportOverADamagedChunkKeepsTheWholeFramesAndSaysWhatItLeftOut) {
  const RecordingFile* fragmented = nullptr;
  for (const RecordingFile& file : session_->files)
    if (file.cam == 0 && file.start_ms > session_->start_ms) fragmented = &file;
  ASSERT_TRUE(fragmented);
  const std::string name = fs::path(fragmented->path).filename().string();
  enum class Lost { nothing, a_fragment, the_end };
  struct Case {
    const char* what;
    void (*damage)(const std::string& path, std::uint64_t moof, std::uint64_t next_moof);
    Lost lost;
  };
  const Case cases[] = {
      {"a fragment's size too large",
       [](const std::string& path, std::uint64_t moof, std::uint64_t) {
         flip_word(path, moof, 0x00100000);
       },
       Lost::nothing},
      {"a fragment's frame count",
       [](const std::string& path, std::uint64_t moof, std::uint64_t) {
         flip_word(path, child_box(path, moof, "trun") + 12, 0x100);
       },
       Lost::a_fragment},
      {"cut inside a fragment",
       [](const std::string& path, std::uint64_t moof, std::uint64_t next) {
         fs::resize_file(path, (moof + next) / 2);
       },
       Lost::the_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir damaged;
    const std::string copy = (damaged.path() / name).string();
    fs::copy_file(fragmented->path, copy);
    const std::vector<std::uint64_t> index = top_level_boxes(copy, "mfra");
    ASSERT_EQ(index.size(), 1u);
    fs::resize_file(copy, index[0]);
    const std::vector<std::uint64_t> moofs = top_level_boxes(copy, "moof");
    ASSERT_GE(moofs.size(), 8u);
    c.damage(copy, moofs[moofs.size() / 2], moofs[moofs.size() / 2 + 1]);
    ExportRequest r = request({0}, 58.3, 70.0);
    for (RecordingFile& file : r.session.files)
      if (file.path == fragmented->path) file.path = copy;
    const ExportResult result = run_export(r, [] { return false; });
    ASSERT_EQ(words(result.error), std::nullopt);
    ASSERT_EQ(result.files.size(), 1u);

    // Every frame decodes, each one recorded, in order; what is missing is one run of them.
    const std::vector<Shown> want = recorded(0, r.start_ms, r.end_ms);
    const std::vector<Shown> got = frames_of(result.files[0]);
    ASSERT_FALSE(got.empty());
    size_t w = 0, missing_from = want.size(), missing_to = want.size();
    for (const Shown& f : got) {
      ASSERT_NE(f.number, -1) << "a frame that does not decode";
      while (w < want.size() && want[w].number != f.number) {
        if (missing_from == want.size()) missing_from = w;
        missing_to = w + 1;
        ++w;
      }
      ASSERT_LT(w, want.size()) << "frame " << f.number << " was never recorded";
      ++w;
    }
    if (c.lost == Lost::the_end) {
      // Up to the cut, then nothing: nothing is known to be recorded after it.
      EXPECT_EQ(missing_from, want.size());
      EXPECT_GT(got.back().number, want[want.size() / 2].number);
      EXPECT_LT(got.size(), want.size());
      EXPECT_FALSE(result.incomplete);
      EXPECT_TRUE(result.notes.empty());
      continue;
    }
    EXPECT_EQ(got.back().number, want.back().number) << "the frames after the damage are lost";
    if (c.lost == Lost::nothing) {
      EXPECT_EQ(numbers(got), numbers(want));
      EXPECT_FALSE(result.incomplete);
      EXPECT_TRUE(result.notes.empty());
      continue;
    }
    ASSERT_LT(missing_from, want.size());
    EXPECT_GT(want[missing_from].at, fragmented->start_ms);
    EXPECT_TRUE(want[missing_to].key) << "resumes on a keyframe";
    EXPECT_LT(want[missing_to].at - want[missing_from].at, 1500);
    EXPECT_TRUE(result.incomplete);
    EXPECT_EQ(result.notes, (std::vector<std::string>{left_out_text("Door", want[missing_from].at,
                                                                    want[missing_to].at, name)}));
    EXPECT_EQ(export_result_text(result), "Exported 1 file (frames left out, see below):\n" +
                                              result.files[0] + "\n" + result.notes[0]);

    // The mosaic says the same.
    ExportRequest m = r;
    m.mosaic = true;
    m.start_ms = want[missing_from].at - 500;
    m.end_ms = want[missing_to].at + 500;
    TempDir mosaic_dir;
    m.out_dir = mosaic_dir.str();
    const ExportResult mosaic = run_export(m, [] { return false; });
    ASSERT_EQ(words(mosaic.error), std::nullopt);
    EXPECT_TRUE(mosaic.incomplete);
    EXPECT_EQ(mosaic.notes, (std::vector<std::string>{left_out_text("Door", want[missing_from].at,
                                                                    want[missing_to].at, name)}));
  }
}

TEST_F(Recorded, CancelledOrFailedExportLeavesNothingBehind) {
  const auto recordings = listing(rec_dir());
  for (bool mosaic : {false, true}) {
    for (int after : {0, 5, 300}) {
      SCOPED_TRACE(std::to_string(mosaic) + " after " + std::to_string(after));
      TempDir dir;
      ExportRequest r = request({0, 1}, 30.0, 65.0, mosaic);
      r.out_dir = dir.str();
      int asked = 0;
      const ExportResult result = run_export(r, [&] { return ++asked > after; });
      EXPECT_TRUE(result.cancelled);
      EXPECT_TRUE(result.files.empty());
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(export_result_text(result), "Export cancelled");
    }
  }
  // A folder that cannot be made: a file stands where it would be.
  std::ofstream(out.path() / "file") << "x";
  ExportRequest r = request({0}, 1.0, 2.0);
  r.out_dir = (out.path() / "file" / "exports").string();
  const ExportResult failed = run_export(r, [] { return false; });
  EXPECT_EQ(words(failed.error), "cannot make " + r.out_dir + ": not a directory");
  EXPECT_EQ(export_result_text(failed),
            "Export failed: cannot make " + r.out_dir + ": not a directory");
  EXPECT_EQ(listing(rec_dir()), recordings);
}

// On its own thread: progress up to 1 and the files; or, cancelled, nothing.
TEST_F(Recorded, JobRunsOnItsOwnThreadAndCanBeCancelled) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ExportResult> results;
  const auto done = [&](ExportResult result) {
    std::lock_guard<std::mutex> hold(mutex);
    results.push_back(std::move(result));
    changed.notify_all();
  };
  const auto wait = [&] {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return !results.empty(); });
  };
  {
    ExportJob job(request({0, 1}, 0.0, 70.0, true), done);
    ASSERT_TRUE(eventually([&] { return job.progress() > 0.0; }, 30000));
    job.cancel();
    ASSERT_TRUE(wait());
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_EQ(names_in(out.path() / "exports"), std::vector<std::string>{});
  }
  results.clear();
  ExportJob job(request({0}, 2.0, 4.0), done);
  ASSERT_TRUE(wait());
  EXPECT_EQ(words(results[0].error), std::nullopt);
  EXPECT_EQ(results[0].files.size(), 1u);
  EXPECT_EQ(job.progress(), 1.0);
}

}  // namespace
}  // namespace orvanta::test
