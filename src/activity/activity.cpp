#include "activity/activity.h"

namespace orvanta {

std::vector<ActivitySample> read_activity(const std::string& /*recording_path*/) { return {}; }

std::vector<ActivityInterval> activity_intervals(int /*cam*/,
                                                 const std::vector<ActivitySample>& /*samples*/) {
  return {};
}

}  // namespace orvanta
