// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/ffmpeg_log.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace orvanta {

void quiet_ffmpeg_logs() {
  static std::once_flag once;
  // Callers arriving together wait here until the level is set; later calls change nothing.
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace orvanta
