// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/recording_files.h"

#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "chunk_files/chunk_names.h"
#include "mp4/ffmpeg_log.h"

namespace orvanta {

namespace fs = std::filesystem;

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
    if (const AVDictionaryEntry* tag = av_dict_get(fmt->metadata, SESSION_TAG, nullptr, 0)) {
      if (const auto session = parse_start_time(tag->value)) file.session_ms = *session;
    }
    if (const AVDictionaryEntry* tag = av_dict_get(fmt->metadata, CAPTION_TAG, nullptr, 0))
      file.caption = tag->value;
    if (const AVDictionaryEntry* tag = av_dict_get(fmt->metadata, CAMERA_ID_TAG, nullptr, 0))
      file.camera_id = tag->value;
    if (const AVDictionaryEntry* tag = av_dict_get(fmt->metadata, CAMERA_NAME_TAG, nullptr, 0))
      file.camera_name = tag->value;
  }
  avformat_close_input(&fmt);
  return file;
}

}  // namespace orvanta
