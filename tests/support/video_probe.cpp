// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/video_probe.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <opencv2/videoio.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace orvanta::test {

// A file that cannot be opened gives an empty list, just like one without a decodable frame. Each
// picture is cloned because copies of a cv::Mat share their pixels, and the next read() may write
// into the same buffer.
std::vector<cv::Mat> decode_frames(const std::string& path) {
  std::vector<cv::Mat> frames;
  cv::VideoCapture cap(path, cv::CAP_FFMPEG);
  cv::Mat frame;
  while (cap.isOpened() && cap.read(frame)) frames.push_back(frame.clone());
  return frames;
}

// Checks only that a path was configured, not that the program there runs.
bool have_ffprobe() { return std::string(FFPROBE_EXECUTABLE).size() > 0; }

std::vector<DemuxedFrame> demuxed_frames(const std::string& path) {
  // This level is global to the process, so FFmpeg stays quiet after the call too.
  av_log_set_level(AV_LOG_QUIET);
  std::vector<DemuxedFrame> frames;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return frames;
  AVPacket* packet = av_packet_alloc();
  // End of file and a read error both end the loop, and the frames read so far are kept.
  while (packet && av_read_frame(fmt, packet) >= 0) {
    frames.push_back({packet->pos, packet->size, !(packet->flags & AV_PKT_FLAG_CORRUPT)});
    // Releases the packet's data before the next read fills the same packet again.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&fmt);
  return frames;
}

int whole_demuxed_frames(const std::string& path) {
  int n = 0;
  for (const DemuxedFrame& frame : demuxed_frames(path)) n += frame.whole;
  return n;
}

namespace {
// Makes one shell word: a quote inside closes the string, adds an escaped quote and reopens it, so
// it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
// A count ffprobe printed; "N/A" (a file without its index yet, say) makes the probe unclean.
int whole_number(const std::string& value, std::string& errors) {
  try {
    return std::stoi(value);
  } catch (const std::exception&) {
    errors += "not a number: " + value + "\n";
    return 0;
  }
}

}  // namespace

std::optional<ProbeInfo> ffprobe(const std::string& path) {
  if (!have_ffprobe()) return std::nullopt;
  // With 2>&1 ffprobe's error messages arrive in the same pipe as its key=value lines.
  const std::string cmd =
      shell_quote(FFPROBE_EXECUTABLE) +
      " -v error -count_frames -select_streams v:0"
      " -show_entries stream=codec_name,profile,pix_fmt,width,height,nb_read_frames,"
      "r_frame_rate:format=format_name,duration -of default=nw=1 " +
      shell_quote(path) + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  ProbeInfo info;
  std::string errors;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // A line without '=' gets an empty key, matches no field and so lands in errors, as does an
    // unknown key. A duration of "N/A" becomes 0 and, unlike the whole numbers, leaves the probe
    // clean.
    const auto eq = s.find('=');
    const std::string key = eq == std::string::npos ? "" : s.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : s.substr(eq + 1);
    if (key == "codec_name")
      info.codec = value;
    else if (key == "profile")
      info.profile = value;
    else if (key == "pix_fmt")
      info.pix_fmt = value;
    else if (key == "format_name")
      info.format = value;
    else if (key == "width")
      info.width = whole_number(value, errors);
    else if (key == "height")
      info.height = whole_number(value, errors);
    else if (key == "nb_read_frames")
      info.frames = whole_number(value, errors);
    else if (key == "r_frame_rate")
      info.rate = value;
    else if (key == "duration")
      info.duration = value == "N/A" ? 0.0 : std::stod(value);
    else
      errors += s + "\n";
  }
  // pclose() comes first in the condition so that it runs even when errors has text; it waits for
  // the command and returns its exit status.
  info.clean = pclose(pipe) == 0 && errors.empty();
  return info;
}

}  // namespace orvanta::test
