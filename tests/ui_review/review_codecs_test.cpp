// SPDX-License-Identifier: GPL-2.0-or-later
// One session whose cameras were recorded in different codecs, and one camera that changed
// codec between chunks: Review shows the frame of each moment on both sides of every change,
// going forth and back, and a plain export across the changes keeps every frame once.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include "export/range_export.h"
#include "mp4/finaliser.h"
#include "recorder/recorder.h"
#include "review/folder_scan.h"
#include "review/sessions.h"
#include "support/video_probe.h"
#include "ui_main/ui_fixture.h"
#include "ui_review/review_tile.h"
#include "ui_review/review_window.h"
#include "ui_review/session_player.h"
#include "ui_review/shown_number.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The recorder's MP4 files on disk, in MPEG-4 for the first file of pictures and in H.264 for
// every later one, as when "video_codec" changed between two chunks; the camera's own packets
// copied. Opened on the recorder's encoder thread only, which alone counts the files.
class CodecChange : public Storage {
 public:
  std::unique_ptr<FrameWriter> open(const std::string& path, cv::Size size,
                                    std::error_code& ec) override {
    return next().open(path, size, ec);
  }
  std::unique_ptr<FrameWriter> open_at(const std::string& path, cv::Size size,
                                       TimePoint first_frame, TimePoint session,
                                       std::error_code& ec) override {
    return next().open_at(path, size, first_frame, session, ec);
  }
  std::unique_ptr<FrameWriter> open_captioned(const std::string& path, cv::Size size,
                                              TimePoint first_frame, TimePoint session,
                                              const std::string& caption,
                                              std::error_code& ec) override {
    return next().open_captioned(path, size, first_frame, session, caption, ec);
  }
  std::unique_ptr<FrameWriter> open_copied(const std::string& path, cv::Size size,
                                           TimePoint first_frame, TimePoint session,
                                           const std::string& caption, const CameraPacket& first,
                                           const BurnedIn& burned_in,
                                           std::error_code& ec) override {
    return camera_->open_copied(path, size, first_frame, session, caption, first, burned_in, ec);
  }
  std::filesystem::space_info space(const std::string& dir, std::error_code& ec) override {
    return mpeg4_->space(dir, ec);
  }

 private:
  Storage& next() { return files_++ == 0 ? *mpeg4_ : *h264_; }

  const std::shared_ptr<Storage> mpeg4_ = mp4_storage(20.0, "", "", VideoCodec::Mpeg4);
  const std::shared_ptr<Storage> h264_ = mp4_storage(20.0, "", "", VideoCodec::H264);
  const std::shared_ptr<Storage> camera_ = mp4_storage(20.0, "", "", VideoCodec::Camera);
  int files_ = 0;  // files of pictures opened
};

// A frame as an MJPEG camera hands it over: the camera's own JPEG of `picture`.
Frame camera_frame(const cv::Mat& picture, SteadyTime captured_at) {
  auto packet = std::make_shared<CameraPacket>();
  packet->size = picture.size();
  cv::imencode(".jpg", picture, packet->bytes, {cv::IMWRITE_JPEG_QUALITY, 80});
  Frame frame;
  frame.captured_at = captured_at;
  frame.packet = std::move(packet);
  return frame;
}

constexpr int kToH264 = 60 * 20;   // camera 0's second chunk, H.264, from frame 1200
constexpr int kToMjpeg = 70 * 20;  // its camera sends JPEGs from frame 1400: a file of them
constexpr int kFrames = 80 * 20;

class ReviewCodecsTest : public UiTest {
 protected:
  // Camera 0 in chunks of a minute: MPEG-4 pictures, then H.264 from 60 s, then its camera's
  // JPEGs from 70 s to 80 s; camera 1's JPEGs copied all along. Finished as the program does.
  void SetUp() override {
    Finaliser finaliser;
    auto rec_clock = std::make_shared<FakeClock>();
    CameraRecorder cam0(folder(), 0, 1, 60, "mp4v", 20.0, rec_clock,
                        std::make_shared<CodecChange>(), finaliser.hook());
    CameraRecorder cam1(folder(), 1, 1, 60, "mp4v", 20.0, rec_clock,
                        mp4_storage(20.0, "", "", VideoCodec::Camera), finaliser.hook());
    cam0.copy_camera_packets(true);
    cam1.copy_camera_packets(true);
    cam0.start();
    cam1.start();
    for (int n = 0; n < kFrames; ++n) {
      const cv::Mat picture = numbered_frame(n);
      if (n < kToMjpeg)
        cam0.write_frame(picture);
      else
        cam0.put(camera_frame(picture, rec_clock->steady()));
      cam1.put(camera_frame(picture, rec_clock->steady()));
      cam0.flush();
      cam1.flush();
      rec_clock->advance(milliseconds(50));
    }
    cam0.stop();
    cam1.stop();
    ASSERT_FALSE(cam0.error());
    ASSERT_FALSE(cam1.error());
    finaliser.wait_idle();
    ASSERT_EQ(finaliser.finalised(), 5);
  }

  std::string folder() const { return (dir.path() / "recordings").string(); }

  static ReviewTile* tile(SessionPlayer& player, int cam) {
    for (ReviewTile* t : player.tiles())
      if (t->cam() == cam) return t;
    ADD_FAILURE() << "no tile for camera " << cam;
    return nullptr;
  }
};

TEST_F(ReviewCodecsTest, TheFilesAreInTheCodecsOfTheirChunks) {
  const std::vector<Session> sessions = group_sessions(probe_folder(folder()));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.front().cams, (std::vector<int>{0, 1}));
  std::map<int, std::vector<std::string>> codecs;
  for (const RecordingFile& file : sessions.front().files) {
    const auto probe = ffprobe(file.path);
    if (!probe) GTEST_SKIP() << "no ffprobe";
    codecs[file.cam].push_back(probe->codec);
  }
  EXPECT_EQ(codecs[0], (std::vector<std::string>{"mpeg4", "h264", "mjpeg"}));
  EXPECT_EQ(codecs[1], (std::vector<std::string>{"mjpeg", "mjpeg"}));
}

// Seeking and stepping across camera 0's changes, while camera 1 plays its JPEGs beside it.
TEST_F(ReviewCodecsTest, ReviewShowsTheFrameOfEachMomentAcrossEveryCodecChange) {
  ReviewWindow window(QString::fromStdString(folder()), {});
  QSignalSpy listed(&window, &ReviewWindow::sessions_listed);
  ASSERT_TRUE(listed.wait(10000));
  window.show();
  window.open_session(0);
  SessionPlayer* player = window.player();
  ASSERT_TRUE(player);
  const std::int64_t start = player->session().start_ms;
  const auto expect_frame = [&](int frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::int64_t at = start + frame * 50;
    for (int cam : {0, 1}) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return tile(*player, cam)->frame_ms() == at; }, 5000))
          << "camera " << cam << " shows " << tile(*player, cam)->frame_ms() - start << " ms";
      EXPECT_EQ(number_on(*tile(*player, cam)), frame) << "camera " << cam;
    }
  };
  // Forth and back over each change, to either side of it, and far off and back.
  for (int frame : {kToH264 - 1, kToH264, kToH264 - 1, kToH264 + 1, kToMjpeg - 1, kToMjpeg,
                    kToMjpeg - 1, kToH264 + 7, kToMjpeg + 30, 600, kToMjpeg + 1, kToH264, 3}) {
    player->seek(start + frame * 50);
    expect_frame(frame);
  }
  // One frame at a time, forward over both changes and back.
  player->seek(start + (kToH264 - 2) * 50);
  expect_frame(kToH264 - 2);
  for (int frame = kToH264 - 1; frame <= kToH264 + 1; ++frame) {
    QTest::keyClick(player, Qt::Key_Right);
    expect_frame(frame);
  }
  for (int frame = kToH264; frame >= kToH264 - 2; --frame) {
    QTest::keyClick(player, Qt::Key_Left);
    expect_frame(frame);
  }
  player->seek(start + (kToMjpeg + 1) * 50);
  expect_frame(kToMjpeg + 1);
  for (int frame = kToMjpeg; frame >= kToMjpeg - 2; --frame) {
    QTest::keyClick(player, Qt::Key_Left);
    expect_frame(frame);
  }
  for (int frame = kToMjpeg - 1; frame <= kToMjpeg + 1; ++frame) {
    QTest::keyClick(player, Qt::Key_Right);
    expect_frame(frame);
  }
}

// A plain export from 55 s to 75 s, in H.264 and as recorded: camera 0's stretch in each codec
// becomes a file of its own, and together they hold every frame once, in order.
TEST_F(ReviewCodecsTest, PlainExportAcrossTheChangesKeepsEveryFrameOnce) {
  struct Case {
    bool as_recorded;
    std::vector<std::string> cam0_codecs, cam1_codecs;
  };
  for (const Case& c : {Case{false, {"h264", "h264", "h264"}, {"h264"}},
                        Case{true, {"mpeg4", "h264", "mjpeg"}, {"mjpeg"}}}) {
    SCOPED_TRACE(c.as_recorded ? "as recorded" : "H.264");
    ExportRequest request;
    request.session = group_sessions(probe_folder(folder())).front();
    const std::int64_t start = request.session.start_ms;
    request.start_ms = start + 55000;
    request.end_ms = start + 75000;
    request.cams = {0, 1};
    request.as_recorded = c.as_recorded;
    request.out_dir = (dir.path() / (c.as_recorded ? "copy" : "h264")).string();
    const ExportResult result = run_export(request, [] { return false; });
    ASSERT_FALSE(result.error) << failure_text(*result.error);
    EXPECT_FALSE(result.incomplete);
    std::map<int, std::vector<int>> numbers;
    std::map<int, std::vector<std::string>> codecs;
    for (const std::string& file : result.files) {
      SCOPED_TRACE(file);
      const int cam = fs::path(file).filename().string().rfind("export_cam0_", 0) == 0 ? 0 : 1;
      for (const cv::Mat& frame : decode_frames(file)) numbers[cam].push_back(read_number(frame));
      if (const auto probe = ffprobe(file)) {
        codecs[cam].push_back(probe->codec);
        EXPECT_TRUE(probe->clean);
      }
    }
    if (have_ffprobe()) {
      EXPECT_EQ(codecs[0], c.cam0_codecs);
      EXPECT_EQ(codecs[1], c.cam1_codecs);
    }
    std::vector<int> expected;
    for (int n = 55 * 20; n < 75 * 20; ++n) expected.push_back(n);
    EXPECT_EQ(numbers[0], expected);
    EXPECT_EQ(numbers[1], expected);
  }
}

}  // namespace
}  // namespace orvanta::test
