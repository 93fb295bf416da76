// SPDX-License-Identifier: GPL-2.0-or-later
// Opening a recording for reading: what each kind of file that cannot be read says, by name
// and through the read callback alike, and what a readable one gives.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "chunk_files/chunk_names.h"
#include "mp4/ffmpeg_io.h"
#include "mp4/finalise.h"
#include "mp4/mp4_output.h"
#include "mp4/mp4_reader.h"
#include "mp4/mp4_writer.h"
#include "mp4/storage.h"
#include "support/fake_capture.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// Milliseconds. It goes in as a number through the settings and is later compared with the tag as
// format_start_time writes it.
constexpr std::int64_t kStart = 1797326100123;

// A finished fragmented recording of `frames` numbered frames at 20 fps, a keyframe every 10.
fs::path recording(const fs::path& path, int frames = 30) {
  Mp4Settings settings;
  // At 20 fps a frame lasts 50 ms, so keyframes fall at frames 0, 10 and 20, or 0, 500 and 1000
  // ms. The seek test below depends on this spacing.
  settings.keyframe_interval = 10;
  settings.sync_fragments = false;
  settings.start_time_ms = kStart;
  settings.caption = "Door";
  std::error_code ec;
  auto writer = Mp4Writer::open(path.string(), kSmall, settings, ec);
  EXPECT_TRUE(writer) << ec.message();
  // EXPECT_TRUE only records the failure and goes on, so this return keeps a null writer from
  // being used below.
  if (!writer) return path;
  // write and close return an error code, which is false on success. The frame's index is also its
  // time slot, so the frames follow each other without a gap.
  for (int i = 0; i < frames; ++i) EXPECT_FALSE(writer->write(numbered_frame(i), i));
  EXPECT_FALSE(writer->close());
  return path;
}

fs::path cut_to(const fs::path& path, std::uintmax_t bytes) {
  // Truncates in place. Callers pass a size below the file's own, since resize_file would pad a
  // shorter file with zeros instead of cutting it.
  fs::resize_file(path, bytes);
  return path;
}

fs::path text_file(const fs::path& path, const std::string& text) {
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A plain MP4 that holds a subtitle track and no video, written by our own muxer setup.
fs::path subtitles_only(const fs::path& path) {
  std::error_code ec;
  const os::FileHandle file = os::create_new_file(path.string(), ec);
  EXPECT_FALSE(ec) << ec.message();
  {
    // The inner scope ends the output's life before the handle it was created on is closed below.
    const std::unique_ptr<Mp4Output> output = Mp4Output::create(file, path.string(), ec);
    EXPECT_TRUE(output) << ec.message();
    AVCodecParameters* text = avcodec_parameters_alloc();
    text->codec_type = AVMEDIA_TYPE_SUBTITLE;
    text->codec_id = AV_CODEC_ID_MOV_TEXT;
    EXPECT_GE(output->add_stream(text, AVRational{1, 1000}, ec), 0) << ec.message();
    // Freed before the header is written, so this relies on add_stream needing the parameters only
    // during its call.
    avcodec_parameters_free(&text);
    EXPECT_FALSE(output->write_header(Mp4Form::Plain));
    EXPECT_FALSE(output->finish());
  }
  os::close_file(file);
  return path;
}

std::string bytes_of(const fs::path& path) {
  std::stringstream bytes;
  // For an empty file nothing is inserted and the stringstream's failbit is set, but str() still
  // gives the empty string that the "empty" case needs.
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

// The same file read through the callback, from memory.
Mp4Reader read_bytes(const std::string& bytes) {
  // Shared, so that the bytes live as long as any copy of the callback does, beyond this
  // function's return.
  auto kept = std::make_shared<const std::string>(bytes);
  return Mp4Reader::open(
      [kept](void* data, std::size_t length, std::uint64_t at) {
        // A read is served whole or refused: with 100 bytes kept, 20 bytes at 90 end at 110 and
        // return false. Without this check, copy would give fewer bytes than asked for, or throw
        // when the offset is past the end.
        if (at + length > kept->size()) return false;
        kept->copy(static_cast<char*>(data), length, at);
        return true;
      },
      bytes.size());
}

TEST(Mp4Reader, SaysWhyAFileCannotBeRead) {
  const struct {
    const char* what;
    std::function<fs::path(const fs::path& dir)> make;
    ReadFailure failure;
    const char* text;
  } cases[] = {
      {"missing", [](const fs::path& dir) { return dir / "gone.mp4"; }, ReadFailure::Missing,
       "no such file"},
      {"empty", [](const fs::path& dir) { return text_file(dir / "empty.mp4", ""); },
       ReadFailure::NotMp4, "not an MP4 file"},
      {"not an MP4",
       [](const fs::path& dir) { return text_file(dir / "notes.mp4", "{\"cameras\": []}\n"); },
       ReadFailure::NotMp4, "not an MP4 file"},
      {"no video", [](const fs::path& dir) { return subtitles_only(dir / "text.mp4"); },
       ReadFailure::NoVideo, "no video in it"},
      {"fragmented, cut inside its header",
       [](const fs::path& dir) { return cut_to(recording(dir / "cut.mp4"), 40); },
       ReadFailure::Damaged, "damaged"},
      {"plain, cut inside its index",
       [](const fs::path& dir) {
         const fs::path path = recording(dir / "plain.mp4");
         // Finalising comes before the cut, so the 200 bytes left are the start of a plain file
         // and not of a fragmented one.
         EXPECT_EQ(finalise_file(path.string()).outcome, FinaliseOutcome::Finalised);
         return cut_to(path, 200);
       },
       ReadFailure::Damaged, "damaged"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so no file of an earlier case can be found by a later one.
    TempDir tmp;
    const fs::path path = c.make(tmp.path());
    const Mp4Reader by_name = Mp4Reader::open(path.string());
    EXPECT_FALSE(by_name.ok()) << c.what;
    EXPECT_EQ(by_name.failure(), c.failure) << c.what;
    EXPECT_EQ(read_failure_text(by_name.failure(), by_name.reason()), c.text) << c.what;
    EXPECT_EQ(by_name.video_stream() < 0, true) << c.what;
    // There are no bytes to hand to the callback here: bytes_of would return an empty string,
    // which is the "empty" case and a different failure.
    if (c.failure == ReadFailure::Missing) {
      EXPECT_EQ(by_name.reason(), std::errc::no_such_file_or_directory);
      continue;
    }
    const Mp4Reader by_bytes = read_bytes(bytes_of(path));
    EXPECT_EQ(by_bytes.failure(), c.failure) << c.what << ", through the callback";
    // FFmpeg's own words stay with it, for whoever passes them on.
    EXPECT_EQ(by_bytes.reason(), by_name.reason()) << c.what;
    // A file without video opens without an error, so its reason stays unset; each other failure
    // in the table carries a code.
    EXPECT_EQ(static_cast<bool>(by_name.reason()), c.failure != ReadFailure::NoVideo) << c.what;
  }
}

TEST(Mp4Reader, AReadThatFailsIsTheSystemsFailureNotTheFiles) {
  // The callback refuses each read whatever the claimed 4096 bytes, so no content is ever seen
  // that could be judged as MP4 or not.
  const Mp4Reader reader =
      Mp4Reader::open([](void*, std::size_t, std::uint64_t) { return false; }, 4096);
  EXPECT_EQ(reader.failure(), ReadFailure::System);
  EXPECT_EQ(reader.reason(), std::errc::io_error);
  EXPECT_EQ(read_failure_text(reader.failure(), reader.reason()), failure_text(reader.reason()));
}

TEST(Mp4Reader, FailureOfFfmpegsCode) {
  // The flag decides only between Damaged and NotMp4: AVERROR_INVALIDDATA appears with both values
  // and gives one of each. AVERROR(EIO) stays a System failure even without it.
  const struct {
    int code;
    bool ftyp;
    ReadFailure failure;
  } cases[] = {
      {AVERROR(ENOENT), true, ReadFailure::Missing},
      {AVERROR(EACCES), true, ReadFailure::System},
      {AVERROR(EIO), false, ReadFailure::System},
      {AVERROR_EXIT, true, ReadFailure::System},  // the caller stopped it
      {AVERROR_INVALIDDATA, true, ReadFailure::Damaged},
      {AVERROR_EOF, true, ReadFailure::Damaged},
      {AVERROR_INVALIDDATA, false, ReadFailure::NotMp4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_failure_of(c.code, c.ftyp), c.failure) << av_error(c.code).message();
  EXPECT_EQ(
      read_failure_text(ReadFailure::System, std::make_error_code(std::errc::permission_denied)),
      "permission denied");
}

// What Review, the export and the disk keeper take from a recording, fragmented and plain.
TEST(Mp4Reader, GivesTheVideoItsTagsAndItsPackets) {
  TempDir tmp;
  const fs::path fragmented = recording(tmp.path() / "cam0.mp4");
  const fs::path plain = recording(tmp.path() / "cam1.mp4");
  // ASSERT, because after a failed finalise the loop would not be checking a plain file at all.
  ASSERT_EQ(finalise_file(plain.string()).outcome, FinaliseOutcome::Finalised);
  for (const fs::path& path : {fragmented, plain}) {
    Mp4Reader reader = Mp4Reader::open(path.string());
    ASSERT_TRUE(reader.ok()) << path;
    ASSERT_GE(reader.video_stream(), 0);
    EXPECT_EQ(reader.video()->width, kSmall.width) << path;
    // 30 frames of 50 ms each.
    EXPECT_EQ(reader.duration_ms(), 1500) << path;
    EXPECT_EQ(reader.tag(START_TIME_TAG), format_start_time(kStart)) << path;
    EXPECT_EQ(reader.tag(CAPTION_TAG), "Door") << path;
    // recording() sets no camera id; a tag that is absent reads as nullopt, not as an empty
    // string.
    EXPECT_EQ(reader.tag(CAMERA_ID_TAG), std::nullopt) << path;

    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    while (reader.read_video(packet)) {
      // The running count gives the expected time, 0, 50, 100 and so on, so a lost, repeated or
      // reordered packet fails here.
      EXPECT_EQ(reader.video_ms(packet->pts), packets * 50) << path;
      ++packets;
      av_packet_unref(packet);
    }
    EXPECT_EQ(packets, 30) << path;
    // To the keyframe before 1.2 s: the one at 1.0 s.
    reader.seek_video(1200);
    ASSERT_TRUE(reader.read_video(packet)) << path;
    // 1200 ms is frame 24; the last keyframe at or before it is frame 20, at 20 * 50 = 1000 ms.
    // The loop above had read to the end, so the seek also goes backwards.
    EXPECT_EQ(reader.video_ms(packet->pts), 1000) << path;
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY) << path;
    // Also releases the data of the last packet read, which was not unreferenced.
    av_packet_free(&packet);
  }
}

// A recording cut off in its last fragment (the program died writing it) still reads, up
// to the cut.
TEST(Mp4Reader, ReadsACutRecordingUpToTheCut) {
  TempDir tmp;
  const fs::path path = recording(tmp.path() / "cam0.mp4");
  // Multiplied before dividing: in whole numbers, 3 / 4 on its own would be 0.
  cut_to(path, fs::file_size(path) * 3 / 4);
  Mp4Reader reader = Mp4Reader::open(path.string());
  ASSERT_TRUE(reader.ok()) << read_failure_text(reader.failure(), reader.reason());
  AVPacket* packet = av_packet_alloc();
  int packets = 0;
  while (reader.read_video(packet)) {
    // A packet whose data the cut shortened may still be returned, flagged corrupt, so it is read
    // but not counted.
    if (!(packet->flags & AV_PKT_FLAG_CORRUPT)) ++packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Ten frames are one keyframe interval, so at least the first must survive; fewer than 30 shows
  // that the cut did take frames away.
  EXPECT_GE(packets, 10) << "the whole fragments before the cut";
  EXPECT_LT(packets, 30);
}

}  // namespace
}  // namespace orvanta::test
