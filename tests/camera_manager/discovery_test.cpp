#include <gtest/gtest.h>

#include "camera_manager/camera_manager.h"
#include "support/fake_capture.h"

namespace orvanta {
namespace {

using test::FakeCameras;
using test::FakeDevice;

TEST(Discovery, FindsWorkingDevicesInIndexOrderAndReleasesEveryProbe) {
  FakeCameras rig;
  rig.add(3);
  rig.add(0);
  EXPECT_EQ(find_available_cameras(rig.factory(), 8), (std::vector<int>{0, 3}));
  EXPECT_EQ(rig.open_handles(), 0);
  EXPECT_EQ(rig.created(), 8);
}

TEST(Discovery, ZeroScanTouchesNoDevice) {
  FakeCameras rig;
  rig.add(0);
  EXPECT_TRUE(find_available_cameras(rig.factory(), 0).empty());
  EXPECT_EQ(rig.created(), 0);
}

TEST(Discovery, LeavesOutDevicesThatDoNotOpenOrGiveNoFrame) {
  FakeCameras rig;
  FakeDevice silent;
  silent.delivers = false;
  FakeDevice closed;
  closed.opens = false;
  rig.add(0, silent);
  rig.add(1, closed);
  rig.add(2);
  EXPECT_EQ(find_available_cameras(rig.factory(), 8), (std::vector<int>{2}));
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST(Discovery, DevicesBeyondTheScanAreNeverSeen) {
  FakeCameras rig;
  rig.add(8);
  rig.add(7);
  EXPECT_EQ(find_available_cameras(rig.factory(), 8), (std::vector<int>{7}));
}

TEST(Discovery, DefaultScanCoversTenIndices) {
  FakeCameras rig;
  rig.add(9);
  EXPECT_EQ(find_available_cameras(rig.factory()), (std::vector<int>{9}));
}

TEST(Discovery, BackendFailureReachesTheCaller) {
  FakeCameras rig;
  FakeDevice broken;
  broken.preferred_backend_throws = true;
  rig.add(1, broken);
  EXPECT_THROW(find_available_cameras(rig.factory(), 8), std::runtime_error);
}

}  // namespace
}  // namespace orvanta
