// SPDX-License-Identifier: GPL-2.0-or-later
// The recorder's files in each codec it writes, through the real recorder on the fake clock:
// what a player finds, what a crash leaves and the repair pass makes of it, the finished
// plain file, and Review seeking in it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "chunk_files/timing_file.h"
#include "export/range_export.h"
#include "mp4/finalise.h"
#include "mp4/finaliser.h"
#include "mp4/h264_encoder.h"
#include "mp4/mp4_reader.h"
#include "mp4/mp4_writer.h"
#include "mp4/repair.h"
#include "recorder/recorder_fixture.h"
#include "review/camera_decoder.h"
#include "review/recording_files.h"
#include "review/sessions.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct CodecCase {
  const char* name;
  VideoCodec asked;
  const char* written;   // as ffprobe names it
  bool packets = false;  // the camera sends JPEGs (MJPEG), handed over with their pictures' bytes
};

// A camera's JPEG of `picture`, as its own chip would send it.
CameraPacketRef jpeg_of(const cv::Mat& picture, int quality = 80) {
  auto packet = std::make_shared<CameraPacket>();
  packet->size = picture.size();
  cv::imencode(".jpg", picture, packet->bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
  return packet;
}

// The bytes of every video packet of a file, in order.
std::vector<std::vector<std::uint8_t>> packets_of(const fs::path& file) {
  std::vector<std::vector<std::uint8_t>> out;
  Mp4Reader reader = Mp4Reader::open(file.string());
  EXPECT_TRUE(reader.ok()) << file;
  if (!reader.ok()) return out;
  AVPacket* packet = av_packet_alloc();
  while (reader.read_video(packet)) {
    out.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return out;
}

class RecordingCodec : public RecorderTest, public ::testing::WithParamInterface<CodecCase> {
 protected:
  // A recorder of one-minute chunks in the codec asked for, as a camera's channel makes it.
  std::unique_ptr<CameraRecorder> recorder(ChunkFinished on_finished = nullptr) {
    auto rec = std::make_unique<CameraRecorder>(dir(), 0, 1, 60, "mp4v", 20.0, clock,
                                                mp4_storage(20.0, "", "", GetParam().asked),
                                                std::move(on_finished));
    rec->copy_camera_packets(GetParam().asked == VideoCodec::Camera);
    return rec;
  }
  // `frames` frames, one per 50 ms slot, from frame 0.
  void record(CameraRecorder& rec, int frames) {
    for (int i = 0; i < frames; ++i) {
      if (GetParam().packets) {
        Frame frame;
        frame.captured_at = clock->steady();
        frame.packet = jpeg_of(numbered_frame(i));
        rec.put(frame);
        rec.flush();
      } else {
        put(rec, numbered_frame(i));
      }
      clock->advance(milliseconds(50));
    }
  }
};

TEST_P(RecordingCodec, FinishedFileIsPlainPlaysEveryFrameAtTwentyAndReviewSeeksInIt) {
  Finaliser finaliser;
  {
    auto rec = recorder(finaliser.hook());
    rec->start();
    record(*rec, 70);
    rec->stop();
    EXPECT_FALSE(rec->error());
    const std::string written = GetParam().written;
    EXPECT_EQ(rec->encoder(), written == "mpeg4"   ? "mpeg4"
                              : written == "mjpeg" ? COPIED_MJPEG
                                                   : h264_encoder_choice().chosen->name);
  }
  finaliser.wait_idle();
  ASSERT_EQ(finaliser.finalised(), 1);
  const auto files = tmp.files_but_timing("rec");
  ASSERT_EQ(files.size(), 1u);
  const fs::path file = files.front();
  const Mp4Layout layout = read_mp4_layout(file.string());
  EXPECT_FALSE(layout.fragmented);
  EXPECT_TRUE(layout.moov_before_mdat);
  EXPECT_EQ(recorded_numbers(file, kSmall, GetParam().written), range(0, 70));
  if (const auto probe = ffprobe(file.string())) {
    EXPECT_EQ(probe->rate, "20/1");
    EXPECT_NEAR(probe->duration, 3.5, 0.051);
  }

  // Review finds the file's session and shows the frame of each moment, forth and back.
  const std::vector<Session> sessions = group_sessions({probe_recording(file.string())});
  ASSERT_EQ(sessions.size(), 1u);
  CameraDecoder decoder(sessions.front(), 0);
  for (int frame : {37, 5, 64}) {
    decoder.request(sessions.front().start_ms + frame * 50 + 10, kSmall);
    ASSERT_TRUE(decoder.wait_ready(5000));
    const auto picture = decoder.take();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->kind, ReviewPicture::Kind::Frame);
    EXPECT_EQ(read_number(picture->bgr), frame);
  }
}

// The file as a crash leaves it (copied beside the open recorder), then cut in the middle
// of its last fragment as a power cut does: the repair pass keeps every whole frame.
TEST_P(RecordingCodec, CrashCopyHoldsWholeSecondsAndRepairKeepsThemWhenCut) {
  auto rec = recorder();
  rec->start();
  record(*rec, 70);
  const fs::path open_file = rec->current_file();
  const fs::path crashed = tmp.path() / "crashed" / open_file.filename();
  fs::create_directories(crashed.parent_path());
  fs::copy_file(open_file, crashed);
  EXPECT_EQ(recorded_numbers(crashed, kSmall, GetParam().written), range(0, 60));

  fs::resize_file(crashed, fs::file_size(crashed) - 200);
  const RepairReport report = repair_folder(crashed.parent_path().string());
  EXPECT_EQ(report.repaired, 1);
  EXPECT_FALSE(read_mp4_layout(crashed.string()).fragmented);
  // The whole fragments, and of the cut one the frames that are there whole.
  const std::vector<int> kept = recorded_numbers(crashed, kSmall, GetParam().written);
  EXPECT_GE(kept.size(), 40u);
  EXPECT_LT(kept.size(), 60u);
  EXPECT_EQ(kept, range(0, static_cast<int>(kept.size())));
  rec->stop();
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordingCodec,
                         ::testing::Values(CodecCase{"Mpeg4", VideoCodec::Mpeg4, "mpeg4"},
                                           CodecCase{"H264", VideoCodec::H264, "h264"},
                                           // A camera that sends pictures: MPEG-4.
                                           CodecCase{"CameraPictures", VideoCodec::Camera, "mpeg4"},
                                           CodecCase{"CameraMjpeg", VideoCodec::Camera, "mjpeg",
                                                     true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A camera at 30 fps, then at 8 (a webcam in the dark), its JPEGs copied: every slot of the
// file holds, byte for byte, the JPEG of the newest frame captured by the slot's end, the
// frames a slot passed over are left out and a slow frame fills the slots it covers. A
// picture the camera sends in between (its mode switched to YUYV) begins a file of its own.
TEST_F(RecorderTest, CopiedJpegsAreTheCamerasOwnEachAtItsSlot) {
  // The files' slots lie on the steady clock's grid of 50 ms: begin on it.
  const SteadyDuration into = clock->steady().time_since_epoch() % milliseconds(50);
  if (into != SteadyDuration::zero()) clock->advance(milliseconds(50) - into);
  const SteadyTime base = clock->steady();
  Finaliser finaliser;
  auto rec = std::make_unique<CameraRecorder>(dir(), 0, 1, 60, "mp4v", 20.0, clock,
                                              mp4_storage(20.0, "", "", VideoCodec::Camera),
                                              finaliser.hook());
  rec->copy_camera_packets(true);
  rec->start();
  struct Sent {
    SteadyTime at;
    CameraPacketRef packet;
    FrameTiming timing;
  };
  std::vector<Sent> sent;
  const auto send = [&](SteadyDuration after_base, int number) {
    clock->advance(base + after_base - clock->steady());
    Frame frame;
    frame.captured_at = clock->steady();
    // The driver's count runs on across a gap of three frames before the slow second.
    frame.timing.sequence = 500 + number + (number >= 60 ? 3 : 0);
    frame.timing.taken_at = frame.captured_at - milliseconds(7);
    frame.timing.taken_wall = clock->wall_time_of(frame.timing.taken_at);
    frame.timing.dropped = number >= 60 ? 3 : 0;
    // Qualities differ too, so that no two JPEGs could be taken for each other.
    frame.packet = jpeg_of(numbered_frame(number), 60 + number % 30);
    frame.image = numbered_frame(number, {64, 48});  // the tile's small picture, not recorded
    sent.push_back({frame.captured_at, frame.packet, frame.timing});
    rec->put(frame);
    rec->flush();  // an encoder that falls behind leaves slots out: not this one
  };
  using std::chrono::microseconds;
  for (int i = 0; i < 60; ++i) send(microseconds(i * 33333), i);           // 30 fps, 2 s
  for (int i = 0; i < 8; ++i) send(milliseconds(2000 + i * 125), 60 + i);  // 8 fps, 1 s
  clock->advance(base + milliseconds(3000) - clock->steady());
  rec->write_frame(numbered_frame(99));  // pictures: the copied file ends here
  clock->advance(milliseconds(100));
  rec->stop();
  EXPECT_FALSE(rec->error());
  finaliser.wait_idle();

  const auto files = tmp.files_but_timing("rec");
  ASSERT_EQ(files.size(), 2u);
  const fs::path copied = files.front();
  EXPECT_EQ(recorded_numbers(files.back(), kSmall, "mpeg4"), std::vector<int>({99, 99}));

  // Slot s shows the newest JPEG captured before base + (s + 1) * 50 ms, up to 3 s.
  std::vector<const CameraPacket*> expected;
  std::vector<const Sent*> expected_sent;
  for (int slot = 0; slot < 60; ++slot) {
    const Sent* newest = nullptr;
    for (const Sent& s : sent)
      if (s.at < base + milliseconds(50) * (slot + 1)) newest = &s;
    expected.push_back(newest ? newest->packet.get() : nullptr);
    expected_sent.push_back(newest);
  }
  const auto written = packets_of(copied);
  ASSERT_EQ(written.size(), expected.size());
  int repeats = 0;
  for (std::size_t slot = 0; slot < written.size(); ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    ASSERT_TRUE(expected[slot]);
    EXPECT_TRUE(written[slot] == expected[slot]->bytes);
    repeats += slot > 0 && expected[slot] == expected[slot - 1];
  }
  EXPECT_GT(repeats, 10) << "the slow frames fill their slots";

  // The timing beside the copied file tells each slot's JPEG by the driver's number and time,
  // as it does a file of pictures.
  const TimingTable table = read_timing(copied.string());
  ASSERT_TRUE(table.valid);
  ASSERT_EQ(table.lines.size(), written.size());
  for (std::size_t slot = 0; slot < table.lines.size(); ++slot) {
    SCOPED_TRACE("timing of slot " + std::to_string(slot));
    const TimingSlot& line = table.lines[slot];
    const FrameTiming& timing = expected_sent[slot]->timing;
    EXPECT_EQ(line.sequence, timing.sequence);
    EXPECT_EQ(line.monotonic_us,
              std::chrono::duration_cast<microseconds>(timing.taken_at.time_since_epoch()).count());
    EXPECT_EQ(line.repeat, slot > 0 && expected[slot] == expected[slot - 1]);
  }
  EXPECT_EQ(table.dropped_frames(), 3u);

  // What a player finds: MJPEG at 20 fps, every frame a keyframe, the numbers the camera sent.
  const std::vector<int> numbers = recorded_numbers(copied, kSmall, "mjpeg");
  EXPECT_EQ(numbers.front(), 1);  // frame 0 was replaced within its slot
  EXPECT_EQ(numbers.back(), 67);
  if (const auto probe = ffprobe(copied.string())) {
    EXPECT_EQ(probe->rate, "20/1");
    EXPECT_NEAR(probe->duration, 3.0, 0.051);
  }
  EXPECT_FALSE(read_mp4_layout(copied.string()).fragmented);
}

// The brightest grey of a picture's top left, where a caption goes.
double caption_corner(const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr(cv::Rect(0, 0, bgr.cols / 2, bgr.rows / 5)), grey, cv::COLOR_BGR2GRAY);
  double brightest = 0;
  cv::minMaxLoc(grey, nullptr, &brightest);
  return brightest;
}

// The camera's own JPEGs have no caption burned in: the file keeps it beside them, Review lays
// it over the pictures, the mosaic export burns it in, and the plain exports (H.264 and the
// exact copy) read the file and carry the caption along.
TEST_F(RecorderTest, CopiedFilesKeepTheCaptionThatReviewShowsAndTheMosaicBurnsIn) {
  const cv::Size size(320, 240);
  const BurnedIn burned_in{"Gate | 320x240 | 30FPS", true};
  {
    auto rec = std::make_unique<CameraRecorder>(dir(), 0, 1, 60, "mp4v", 20.0, clock,
                                                mp4_storage(20.0, "", "", VideoCodec::Camera),
                                                nullptr, false, "Gate");
    rec->copy_camera_packets(true);
    rec->start();
    for (int i = 0; i < 40; ++i) {
      // A dark picture, so that white letters stand out in it.
      cv::Mat picture = numbered_frame(i, size);
      picture(cv::Rect(0, 0, size.width, size.height / 2)).setTo(cv::Scalar::all(40));
      rec->write_packet(jpeg_of(picture), clock->steady(), burned_in);
      rec->flush();
      clock->advance(milliseconds(50));
    }
    rec->stop();
  }
  const auto files = tmp.files_but_timing("rec");
  ASSERT_EQ(files.size(), 1u);
  const RecordingFile file = probe_recording(files.front().string());
  EXPECT_EQ(file.caption_line, burned_in.caption);
  EXPECT_TRUE(file.timestamp);
  const std::vector<cv::Mat> raw = decode_frames(files.front().string());
  ASSERT_FALSE(raw.empty());
  EXPECT_LT(caption_corner(raw.front()), 100) << "nothing burned into the camera's JPEGs";

  const std::vector<Session> sessions = group_sessions({file});
  ASSERT_EQ(sessions.size(), 1u);
  CameraDecoder decoder(sessions.front(), 0);
  decoder.request(sessions.front().start_ms + 20 * 50 + 10, size);
  ASSERT_TRUE(decoder.wait_ready(5000));
  const auto picture = decoder.take();
  ASSERT_TRUE(picture && picture->kind == ReviewPicture::Kind::Frame);
  EXPECT_EQ(read_number(picture->bgr), 20);
  EXPECT_GT(caption_corner(picture->bgr), 180) << "Review shows the caption";
  const ReviewPicture full = decode_full_frame(sessions.front(), 0, picture->t_ms);
  EXPECT_GT(caption_corner(full.bgr), 180) << "and so does the snapshot of it";

  ExportRequest request;
  request.session = sessions.front();
  request.start_ms = sessions.front().start_ms + 200;
  request.end_ms = sessions.front().start_ms + 1800;
  request.cams = {0};
  request.out_dir = (tmp.path() / "exports").string();
  request.mosaic = true;
  const ExportResult mosaic = run_export(request, [] { return false; });
  ASSERT_FALSE(mosaic.error);
  ASSERT_EQ(mosaic.files.size(), 1u);
  const std::vector<cv::Mat> cells = decode_frames(mosaic.files.front());
  ASSERT_FALSE(cells.empty());
  EXPECT_GT(caption_corner(cells.front()), 180) << "the mosaic burns it in";

  for (bool as_recorded : {false, true}) {
    SCOPED_TRACE(as_recorded ? "exact copy" : "H.264");
    request.mosaic = false;
    request.as_recorded = as_recorded;
    request.out_dir = (tmp.path() / (as_recorded ? "copy" : "h264")).string();
    const ExportResult plain = run_export(request, [] { return false; });
    ASSERT_FALSE(plain.error);
    ASSERT_EQ(plain.files.size(), 1u);
    const RecordingFile exported = probe_recording(plain.files.front());
    EXPECT_EQ(exported.caption_line, burned_in.caption);
    const std::vector<cv::Mat> frames = decode_frames(plain.files.front());
    EXPECT_GE(frames.size(), 30u);
    if (!frames.empty()) {
      EXPECT_EQ(read_number(frames.front()), 4);
    }
    if (const auto probe = ffprobe(plain.files.front())) {
      EXPECT_EQ(probe->codec, as_recorded ? "mjpeg" : "h264");
    }
  }
}

}  // namespace
}  // namespace orvanta::test
