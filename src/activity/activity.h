#pragma once
// How much of a camera's picture moved, as stored with its recordings and read back by
// Review and `--activity`: a few scores a second per camera, and the stretches of activity
// they make.

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta {

// One score: the share of the picture that moved (0 to 1) around wall-clock time `t_ms`
// (ms since 1970).
struct ActivitySample {
  std::int64_t t_ms = 0;
  float score = 0;
};

// A stretch in which one camera's picture kept moving, with pauses shorter than a few seconds
// inside it; its peak is the highest score in it.
struct ActivityInterval {
  int cam = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float peak = 0;
};

// The scores stored with the recording at `recording_path`, oldest first; none when it has
// none (recorded before scores were kept, or its scores are gone). Blocks on the disk, so
// never on the GUI thread.
std::vector<ActivitySample> read_activity(const std::string& recording_path);

// The stretches of activity in one camera's scores (oldest first), oldest first.
std::vector<ActivityInterval> activity_intervals(int cam,
                                                 const std::vector<ActivitySample>& samples);

}  // namespace orvanta
