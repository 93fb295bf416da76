// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "camera_manager/camera_identity.h"

namespace orvanta {
namespace {

// Checks how cameras are told apart by the port they sit on and how each gets its place back, with
// tables of plain values and no devices. camera_ids turns the ports found into identities,
// place_cameras matches identities to saved places at one go, and arrivals decides what to do with
// a camera that turns up while others are held. Identities link the three: the "#2" that
// camera_ids adds for a second camera on one port is what the other two expect in their saved
// lists.
TEST(CameraIdentity, SharedPortsAreNumberedInDeviceOrderAndUnknownOnesStayEmpty) {
  // The first camera on a shared port keeps the bare name and numbering starts at 2 for the next.
  // Empty entries stay in the result, so it still lines up with the devices by index.
  EXPECT_EQ(camera_ids({"usb-0000:00:14.0-1", "platform:v", "", "platform:v", "", "platform:v"}),
            (std::vector<std::string>{"usb-0000:00:14.0-1", "platform:v", "", "platform:v#2", "",
                                      "platform:v#3"}));
  EXPECT_FALSE(shares_port("usb-0000:00:14.0-1"));
  // A "#" alone does not mark a shared port; here no number follows it.
  EXPECT_FALSE(shares_port("odd#port"));
  EXPECT_TRUE(shares_port("platform:v#2"));
}

TEST(CameraIdentity, EachCameraGetsItsOwnPlaceWhateverItsNumber) {
  struct Case {
    const char* what;
    std::vector<std::string> saved;
    std::vector<bool> taken;
    std::vector<std::string> found;  // in device order
    // One place for each entry of found, in the same order; a place past the end of saved is a new
    // one.
    std::vector<std::size_t> places;
  };
  // Saved places are claimed by identity before the rest are handed out: with a and b saved and x
  // and b found, b takes 1 and x goes to 2, as 0 stays kept for a. The taken list may be longer or
  // shorter than saved. In the case with three entries, 0 and 2 are taken and 1 is kept for b, so
  // a and x get 3 and 4.
  const std::vector<Case> cases = {
      {"no identities kept: places in device order", {}, {}, {"a", "b", "c"}, {0, 1, 2}},
      {"same ports, numbers swapped", {"a", "b"}, {}, {"b", "a"}, {1, 0}},
      {"a camera missing keeps its place", {"a", "b", "c"}, {}, {"c", "a"}, {2, 0}},
      {"a new camera does not take a missing one's place", {"a", "b"}, {}, {"x", "b"}, {2, 1}},
      {"a new camera takes a place kept for nobody",
       {"a", "", "c"},
       {},
       {"x", "c", "y"},
       {1, 2, 3}},
      {"two cameras on one port keep their order", {"p#2", "p"}, {}, {"p", "p#2"}, {1, 0}},
      {"a camera without identity takes a free place", {"a"}, {}, {"", "a"}, {1, 0}},
      {"taken places are skipped, even a kept one",
       {"a", "b"},
       {true, false, true},
       {"a", "x"},
       {3, 4}},
      {"a kept place not taken is found", {"a", "b"}, {true}, {"b"}, {1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_cameras(c.saved, c.taken, c.found), c.places) << c.what;
  }
}

FoundCamera at(int index, const std::string& bus) { return FoundCamera{index, "Cam", bus, ""}; }

TEST(CameraIdentity, CamerasArrivingWhileRunningGoToTheirOwnPlaces) {
  using Kind = Arrival::Kind;
  // What one arrival should be: found is an index into the case's found list, not a device number,
  // and port_frames stays 0 except where the camera waits.
  struct Expected {
    Kind kind;
    std::size_t found;
    std::size_t place;
    std::string id;
    std::uint64_t port_frames = 0;
  };
  struct Case {
    const char* what;
    std::vector<HeldCamera> held;
    std::vector<std::string> saved;
    std::vector<FoundCamera> found;
    std::vector<Expected> expected;
    Waited waited = {};  // the cameras that waited at the last look
  };
  // A held camera is written as number, port, identity, place, whether it is present, whether its
  // reads fail, and its frame count. Frames settle the doubtful case of a port showing up twice:
  // with 10 at the last look and 10 now the newcomer waits, with 12 now the first camera is still
  // delivering, so the newcomer is a second one and gets p#2. Failing reads or a camera no longer
  // present mean it has moved, and it returns to its old place.
  const std::vector<Case> cases = {
      {"an unplugged camera back at another number",
       {{0, "a", "a", 0, false}, {2, "b", "b", 1, true}},
       {"a", "b"},
       {at(4, "a")},
       {{Kind::Returns, 0, 0, "a"}}},
      {"back at its own number: its channel reopens it",
       {{0, "a", "a", 0, false}},
       {"a"},
       {at(0, "a")},
       {}},
      {"a new camera while another is unplugged does not take its place",
       {{0, "a", "a", 0, false}, {2, "b", "b", 1, true}},
       {"a", "b"},
       {at(0, "x")},
       {{Kind::New, 0, 2, "x"}}},
      {"a camera known from the settings file gets its place back",
       {{2, "b", "b", 1, true}},
       {"a", "b", "c"},
       {at(0, "c"), at(4, "d")},
       {{Kind::New, 0, 2, "c"}, {Kind::New, 1, 3, "d"}}},
      // The kernel gives a camera plugged back a new number while its old node is still open:
      // its port shows up again before its tile knows the camera is gone.
      {"a port whose camera has not been seen to go waits",
       {{0, "p", "p", 0, true, false, 10}},
       {"p"},
       {at(2, "p")},
       {{Kind::Wait, 0, 0, "p#2", 10}}},
      {"and waits on while that camera delivers nothing",
       {{0, "p", "p", 0, true, false, 10}},
       {"p"},
       {at(2, "p")},
       {{Kind::Wait, 0, 0, "p#2", 10}},
       {{2, 10}}},
      {"frames since: a second camera on a shared port, numbered after the first",
       {{0, "p", "p", 0, true, false, 12}},
       {"p"},
       {at(2, "p")},
       {{Kind::New, 0, 1, "p#2"}},
       {{2, 10}}},
      {"a port whose camera's reads fail is that camera, moved",
       {{0, "a", "a", 0, true, true}, {2, "b", "b", 1, true}},
       {"a", "b"},
       {at(4, "a")},
       {{Kind::Returns, 0, 0, "a"}}},
      {"moved from a shared port, it keeps its own identity",
       {{0, "p", "p", 0, true}, {2, "p", "p#2", 1, true, true}},
       {"p", "p#2"},
       {at(1, "p")},
       {{Kind::Returns, 0, 1, "p#2"}}},
      {"a waiting camera whose tile's camera went since returns there",
       {{0, "a", "a", 0, false, true, 10}},
       {"a"},
       {at(4, "a")},
       {{Kind::Returns, 0, 0, "a"}},
       {{4, 10}}},
      {"a number a present camera holds is left alone",
       {{2, "b", "b", 0, true}},
       {"b"},
       {at(2, "b")},
       {}},
  };
  for (const Case& c : cases) {
    const std::vector<Arrival> got = arrivals(c.held, c.saved, c.found, c.waited);
    // Must stop the test on a mismatch, since the loop below indexes expected by the size of got.
    // Cases that expect no arrival are checked by this line alone.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.expected[i].kind) << c.what;
      EXPECT_EQ(got[i].found, c.expected[i].found) << c.what;
      EXPECT_EQ(got[i].place, c.expected[i].place) << c.what;
      EXPECT_EQ(got[i].id, c.expected[i].id) << c.what;
      EXPECT_EQ(got[i].port_frames, c.expected[i].port_frames) << c.what;
    }
  }
}

}  // namespace
}  // namespace orvanta
