#include "review/recording_files.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "recorder/finalise.h"
#include "recorder/mp4_writer.h"
#include "recorder/repair.h"

namespace orvanta {

namespace fs = std::filesystem;

std::optional<ChunkName> parse_chunk_name(const std::string& file_name) {
  if (!is_chunk_file_name(file_name)) return std::nullopt;
  ChunkName name;
  std::tm local{};
  if (std::sscanf(file_name.c_str(), "cam%d_%4d%2d%2d_%2d%2d%2d", &name.cam, &local.tm_year,
                  &local.tm_mon, &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec) != 7)
    return std::nullopt;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  local.tm_isdst = -1;  // whatever the date had
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  name.start_ms = static_cast<std::int64_t>(seconds) * 1000;
  return name;
}

RecordingFile probe_recording(const std::string& path) {
  quiet_ffmpeg_logs();
  RecordingFile file;
  file.path = path;
  if (const auto name = parse_chunk_name(fs::path(path).filename().string())) {
    file.cam = name->cam;
    file.start_ms = name->start_ms;
  }
  std::error_code ec;
  file.bytes = fs::file_size(path, ec);
  if (ec) file.bytes = 0;

  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return file;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
      const AVStream* stream = fmt->streams[video];
      std::int64_t duration = 0;
      if (stream->duration > 0)
        duration = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
      else if (fmt->duration > 0)
        duration = fmt->duration / 1000;
      file.duration_ms = duration;
      file.readable = duration > 0;
    }
    if (const AVDictionaryEntry* tag = av_dict_get(fmt->metadata, START_TIME_TAG, nullptr, 0)) {
      if (const auto start = parse_start_time(tag->value)) {
        file.start_ms = *start;
        file.exact_start = true;
      }
    }
  }
  avformat_close_input(&fmt);
  return file;
}

}  // namespace orvanta
