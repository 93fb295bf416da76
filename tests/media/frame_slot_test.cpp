// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "media/frame_slot.h"

namespace orvanta {
namespace {

// Checks that a slot holds one waiting frame at most, that a take empties it, and that a failure
// waits behind that frame and lasts until the next put. Frames built here carry their number in
// every byte, so one pixel tells which put they came from.
Frame frame_of(int value) {
  return Frame{cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(value)), cv::Mat(),
               std::chrono::steady_clock::now()};
}

TEST(FrameSlot, NewestFrameWinsAndIsTakenOnce) {
  FrameSlot slot;
  EXPECT_EQ(slot.take().outcome, Grab::NothingNew);
  slot.put(frame_of(1));
  slot.put(frame_of(2));
  EXPECT_TRUE(slot.fresh());
  const Grab grab = slot.take();
  // Stops the test here on failure, since reading a pixel of an empty image below would be
  // invalid.
  ASSERT_EQ(grab.outcome, Grab::NewFrame);
  EXPECT_EQ(grab.frame.image.at<cv::Vec3b>(0, 0)[0], 2);
  EXPECT_FALSE(slot.fresh());
  EXPECT_EQ(slot.take().outcome, Grab::NothingNew);
}

TEST(FrameSlot, FailureComesAfterTheFrameStillWaitingAndEndsWithTheNextFrame) {
  FrameSlot slot;
  slot.put(frame_of(1));
  slot.fail();
  EXPECT_EQ(slot.take().outcome, Grab::NewFrame);
  EXPECT_EQ(slot.take().outcome, Grab::Failed);
  EXPECT_EQ(slot.take().outcome, Grab::Failed) << "a failure lasts until a frame comes";
  // This put also clears the failure: once frame 3 is taken, the answer is NothingNew, not Failed.
  slot.put(frame_of(3));
  EXPECT_EQ(slot.take().outcome, Grab::NewFrame);
  EXPECT_EQ(slot.take().outcome, Grab::NothingNew);
}

TEST(FrameSlot, TakenFrameLeavesTheSlotSoItsTakerOwnsThePixels) {
  // The taker may keep the frame as long as it likes; the slot must not keep it alive too,
  // nor hand the same pixels out again.
  FrameSlot slot;
  cv::Mat pixels(2, 2, CV_8UC3, cv::Scalar::all(7));
  slot.put(Frame{pixels, cv::Mat(), std::chrono::steady_clock::now()});
  // Mat copies share one counted buffer: pixels holds one reference and the slot the other, the
  // temporary Frame being gone by now.
  ASSERT_EQ(pixels.u->refcount, 2);
  Grab grab = slot.take();
  ASSERT_EQ(grab.outcome, Grab::NewFrame);
  EXPECT_EQ(grab.frame.image.data, pixels.data);
  // A reference left behind in the slot would make this 3.
  EXPECT_EQ(pixels.u->refcount, 2) << "ours and the taker's; none left in the slot";
}

}  // namespace
}  // namespace orvanta
