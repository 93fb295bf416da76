// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "camera_manager/camera_manager.h"
#include "support/fake_capture.h"

namespace orvanta {
namespace {

using test::FakeCameras;
using test::FakeDevice;

// Keeps the order in which the cameras were found, so a comparison checks the order of the scan as
// well as its members.
std::vector<int> indices(const std::vector<FoundCamera>& found) {
  std::vector<int> out;
  for (const FoundCamera& camera : found) out.push_back(camera.index);
  return out;
}

// A device that is there but captures nothing: find_cameras leaves it out, and probe_devices lists
// it under not_cameras.
FakeDevice metadata_node() {
  FakeDevice node;
  node.captures = false;
  return node;
}

TEST(Discovery, FindsCapturesInNumberOrderWithTheirNamesAndReleasesEveryProbe) {
  FakeCameras rig;
  FakeDevice named;
  named.name = "HD Webcam";
  rig.add(3, named);
  rig.add(0);
  EXPECT_EQ(find_cameras(rig.factory()), (std::vector<FoundCamera>{{0, ""}, {3, "HD Webcam"}}));
  EXPECT_EQ(rig.open_handles(), 0);
  // A handle is created for each number scanned, gaps included, so two cameras still cost
  // MAX_DEVICE_INDEX of them.
  EXPECT_EQ(rig.created(), MAX_DEVICE_INDEX);
}

// The last field expected is what tells cameras apart. It equals the bus until a second camera has
// the same one: of 2 and 4, both on "platform:v", the lower number keeps the plain text and the
// next gets "#2".
TEST(Discovery, CamerasAreKnownByTheirPortsWithSharedPortsNumbered) {
  FakeCameras rig;
  const auto on = [](const std::string& bus) {
    FakeDevice device;
    device.name = "Cam";
    device.bus_info = bus;
    return device;
  };
  rig.add(0, on("usb-0000:00:14.0-2"));
  rig.add(1, metadata_node());
  rig.add(2, on("platform:v"));
  rig.add(4, on("platform:v"));
  rig.add(6, on("usb-0000:00:14.0-1"));
  EXPECT_EQ(find_cameras(rig.factory()),
            (std::vector<FoundCamera>{{0, "Cam", "usb-0000:00:14.0-2", "usb-0000:00:14.0-2"},
                                      {2, "Cam", "platform:v", "platform:v"},
                                      {4, "Cam", "platform:v", "platform:v#2"},
                                      {6, "Cam", "usb-0000:00:14.0-1", "usb-0000:00:14.0-1"}}));
}

TEST(Discovery, ALookAtSomeNumbersTellsCamerasFromNodesThatAreNone) {
  // The look for cameras plugged in while running: a missing number is neither, so that it is
  // asked again; a metadata node need not be.
  FakeCameras rig;
  FakeDevice camera;
  camera.bus_info = "usb-1";
  rig.add(4, camera);
  rig.add(5, metadata_node());
  FakeDevice throws;
  // A throw while probing 7 must not end the look: 7 lands in neither list, like the missing 3,
  // and the results for 4 and 5 are kept. find_cameras differs, letting the exception out.
  throws.preferred_backend_throws = true;
  rig.add(7, throws);
  const ProbeResult result = probe_devices(rig.factory(), {3, 4, 5, 7});
  // The last field stays empty here though the bus is known; find_cameras is what fills it in.
  EXPECT_EQ(result.cameras, (std::vector<FoundCamera>{{4, "", "usb-1", ""}}));
  EXPECT_EQ(result.not_cameras, (std::vector<int>{5}));
  // Covers the probe that threw too: its handle must be released on that path as well.
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST(Discovery, SkipsMetadataNodesAndGapsUpToNumberSixtyThreeAndStopsAtEight) {
  // Webcams as Linux numbers them: a picture node and a metadata node each, here with gaps
  // where cameras were unplugged.
  FakeCameras rig;
  for (int index : {0, 2, 4, 10, 12, 30, 40, 62}) {
    rig.add(index);
    rig.add(index + 1, metadata_node());
  }
  // A ninth camera, just past the eighth at 62: the default limit leaves it out, and a limit of 20
  // brings it in.
  rig.add(63);
  EXPECT_EQ(indices(find_cameras(rig.factory())), (std::vector<int>{0, 2, 4, 10, 12, 30, 40, 62}));
  // Numbers 0 to 62 make 63 handles: the gaps are crossed, and 63 is not touched once the eighth
  // camera is found.
  EXPECT_EQ(rig.created(), 63) << "the scan goes on after the eighth camera";
  EXPECT_EQ(indices(find_cameras(rig.factory(), 64, 20)),
            (std::vector<int>{0, 2, 4, 10, 12, 30, 40, 62, 63}));
  EXPECT_EQ(rig.open_handles(), 0);
}

TEST(Discovery, KeepsACameraThatOpensButDeliversNothing) {
  // A stalled or silent camera is still a camera: its tile says what is wrong.
  FakeCameras rig;
  FakeDevice silent;
  silent.delivers = false;
  FakeDevice closed;
  // Opening is what decides: this one is dropped, while the silent and the stalled camera stay.
  closed.opens = false;
  rig.add(0, silent);
  rig.add(1, closed);
  rig.add(2);
  rig.stall(2);
  EXPECT_EQ(indices(find_cameras(rig.factory())), (std::vector<int>{0, 2}));
  EXPECT_EQ(rig.frames_read(0) + rig.frames_read(2), 0) << "a probe reads no frame";
  // A read stuck in the stalled camera would deliver no frame to count, so waiting reads are
  // checked separately.
  EXPECT_EQ(rig.waiting_reads(2), 0);
}

TEST(Discovery, ZeroNumbersTouchNoDevice) {
  FakeCameras rig;
  rig.add(0);
  // The second argument bounds the numbers scanned; at 0 not even a handle is created, though
  // camera 0 exists.
  EXPECT_TRUE(find_cameras(rig.factory(), 0).empty());
  EXPECT_EQ(rig.created(), 0);
}

TEST(Discovery, BackendFailureReachesTheCaller) {
  FakeCameras rig;
  FakeDevice broken;
  broken.preferred_backend_throws = true;
  // Number 0 is left missing, so the scan passes a gap without error before the failure at 1 ends
  // it.
  rig.add(1, broken);
  EXPECT_THROW(find_cameras(rig.factory()), std::runtime_error);
}

}  // namespace
}  // namespace orvanta
