// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the station tells people who are not at the screen: one notice for each thing that
// happened (a camera lost, activity begun, a recording that failed), and the destinations
// that carry notices away (a command, a web hook, an MQTT broker, the desktop).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvanta {

struct Notice {
  // What happened: "activity_start", "camera_lost", "recording_failed", "heartbeat", ...
  std::string event;
  // When, in ms since the epoch as recorded; `time_text` is its ISO 8601 form with the
  // offset from UTC (2027-01-03T18:11:30.250+01:00).
  std::int64_t time_ms = 0;
  std::string time_text;
  // The station's name ("station_name"; by default the host name).
  std::string station;
  // For a notice about one camera: its number, caption and identity.
  std::optional<int> camera;
  std::string caption;
  std::string identity;
  // A short text for a person ("Camera unplugged", "Recording failed: disk full").
  std::string text;
  // The path of a JPEG of the moment, or "" without one.
  std::string snapshot;
  // Notices of the same kind and camera held back since the last one sent (the quiet rule,
  // notice_gate.h); told with this one.
  int held_back = 0;
};

// The notice as every destination sends it: {"event", "time", "station", "camera",
// "caption", "identity", "text", "snapshot", "held_back"}, the camera's keys only for a
// camera's notice, "snapshot" only with one and "held_back" only when some were.
nlohmann::json notice_json(const Notice& notice);

// What a destination made of a test notice: whether it took it, and what it answered, in
// words for the user ("answered 200 OK", "connection refused").
struct TestAnswer {
  bool taken = false;
  std::string text;
};

// A camera the station has, told to the destinations when the station starts with it, when
// it is plugged in and when its caption changes, so that those that keep a state for each
// camera (MQTT) show it before anything happens to it. `connected`: not lost as it is told.
struct PresentCamera {
  int camera = 0;
  std::string caption;
  std::string identity;
  bool connected = true;
};

// One destination. Its owner calls it on the notices' own thread, never on a capture or an
// encoder thread; one that talks to a network or runs a program hands the notice to a thread
// of its own and returns at once, so that one stuck destination delays no other.
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  // The destination as the log and the Settings page name it ("command", "web hook",
  // "MQTT", "desktop").
  virtual std::string name() const = 0;
  virtual void send(const Notice& notice) = 0;
  // Called like send(), in order with the notices; most destinations have nothing to do.
  virtual void present(const PresentCamera&) {}
  // --events-test: sends `notice` and waits (at most `timeout_ms`) for what the destination
  // answered.
  virtual TestAnswer test(const Notice& notice, int timeout_ms) = 0;
};

}  // namespace orvanta
