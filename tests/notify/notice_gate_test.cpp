// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/notice_gate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// One step of a story: at second `at`, `event` happens to camera `cam` ("" for a tick
// alone); `sent` is what goes out then, as "kind@camera+held".
struct Step {
  int at;
  std::string event;
  int cam;
  std::vector<std::string> sent;
};
struct Story {
  const char* name;
  std::vector<Step> steps;
};

std::string said(const Notice& notice) {
  return notice.event + "@" + std::to_string(notice.camera.value_or(-1)) +
         (notice.held_back ? "+" + std::to_string(notice.held_back) : "");
}

// Quiet 60 s, ends after 30 s, as the defaults.
TEST(NoticeGate, StoriesOnAFakeClock) {
  const std::vector<Story> stories = {
      {"a camera lost and back is told once each, the back after 30 s",
       {{0, "camera_lost", 0, {"camera_lost@0"}},
        {5, "camera_back", 0, {}},
        {34, "", 0, {}},
        {35, "", 0, {"camera_back@0"}}}},
      {"a flapping camera is one lost and one back",
       {{0, "camera_lost", 0, {"camera_lost@0"}},
        {2, "camera_back", 0, {}},
        {3, "camera_lost", 0, {}},
        {4, "camera_back", 0, {}},
        {10, "camera_lost", 0, {}},
        {12, "camera_back", 0, {}},
        {41, "", 0, {}},
        {42, "", 0, {"camera_back@0"}}}},
      {"lost again after its back was told, within the quiet: told when the quiet ends",
       {{0, "camera_lost", 0, {"camera_lost@0"}},
        {1, "camera_back", 0, {}},
        {31, "", 0, {"camera_back@0"}},
        {40, "camera_lost", 0, {}},
        {60, "", 0, {"camera_lost@0"}}}},
      {"an episode that ends within the quiet is counted with the next",
       {{0, "camera_lost", 0, {"camera_lost@0"}},
        {1, "camera_back", 0, {}},
        {31, "", 0, {"camera_back@0"}},
        {40, "camera_lost", 0, {}},
        {45, "camera_back", 0, {}},
        {60, "", 0, {}},
        {70, "camera_lost", 0, {"camera_lost@0+1"}}}},
      {"cameras and kinds are quiet apart",
       {{0, "camera_lost", 0, {"camera_lost@0"}},
        {0, "camera_lost", 1, {"camera_lost@1"}},
        {0, "recording_failed", 0, {"recording_failed@0"}},
        {1, "camera_lost", 0, {}}}},
      {"single events: the latest held one goes at the quiet's end, with the count",
       {{0, "files_deleted", -1, {"files_deleted@-1"}},
        {10, "files_deleted", -1, {}},
        {20, "files_deleted", -1, {}},
        {30, "files_deleted", -1, {}},
        {59, "", 0, {}},
        {60, "", 0, {"files_deleted@-1+2"}},
        {130, "files_deleted", -1, {"files_deleted@-1"}}}},
      {"activity ends at once; a start held back and ended is counted, not told",
       {{0, "activity_start", 2, {"activity_start@2"}},
        {8, "activity_end", 2, {"activity_end@2"}},
        {20, "activity_start", 2, {}},
        {25, "activity_end", 2, {}},
        {60, "", 0, {}},
        {61, "activity_start", 2, {"activity_start@2+1"}}}},
      {"a start held back that still holds at the quiet's end is told then, and its end after",
       {{0, "activity_start", 0, {"activity_start@0"}},
        {4, "activity_end", 0, {"activity_end@0"}},
        {30, "activity_start", 0, {}},
        {60, "", 0, {"activity_start@0"}},
        {65, "activity_end", 0, {"activity_end@0"}}}},
      {"an end without a start told, and a second start, say nothing",
       {{0, "recording_resumed", 0, {}},
        {1, "recording_failed", 0, {"recording_failed@0"}},
        {2, "recording_failed", 0, {}}}},
      {"the station's own always go",
       {{0, "heartbeat", -1, {"heartbeat@-1"}},
        {1, "heartbeat", -1, {"heartbeat@-1"}},
        {1, "station_stopping", -1, {"station_stopping@-1"}}}},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.name);
    NoticeGate gate;
    const SteadyTime origin(std::chrono::hours(100));
    for (const Step& step : story.steps) {
      SCOPED_TRACE("at " + std::to_string(step.at) + " s: " + step.event);
      const SteadyTime now = origin + std::chrono::seconds(step.at);
      std::vector<std::string> sent;
      if (!step.event.empty()) {
        Notice notice;
        notice.event = step.event;
        if (step.cam >= 0) notice.camera = step.cam;
        for (const Notice& out : gate.offer(notice, now)) sent.push_back(said(out));
      }
      for (const Notice& out : gate.due(now)) sent.push_back(said(out));
      EXPECT_EQ(sent, step.sent);
      if (const auto next = gate.next_due()) {
        EXPECT_GT(*next, now);
      }
    }
  }
}

}  // namespace
}  // namespace orvanta
