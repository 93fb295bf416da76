// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Recording across every camera, as the record button starts and stops it: the cameras'
// channels in the order found, started together, ended at one moment, and what the session
// as a whole amounts to (recording, failed, ended by its limit). Without any widget: the
// window sends it the clicks and shows summary().
//
// Like its channels, the session belongs to one thread (the window's).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_manager/capture.h"
#include "platform/clock.h"
#include "recorder/recorder.h"
#include "session/camera_channel.h"

namespace orvanta {

// How long the recording has run, for the header and the tiles' marks.
// elapsed_text(751s) => "00:12:31"; past 99 hours the hours take more digits.
std::string elapsed_text(std::chrono::seconds elapsed);

// The free space of the recordings' disk, for the header, in the units a file manager uses
// (1 GB = 10^9 bytes). free_space_text(41'300'000'000) => "41 GB free";
// free_space_text(3'450'000'000) => "3.4 GB free"; free_space_text(850'000'000) => "850 MB free".
std::string free_space_text(std::uintmax_t bytes);

class RecordingSession {
 public:
  // `on_finished` hears of every chunk file finished cleanly, on the encoders' threads.
  explicit RecordingSession(std::shared_ptr<const Clock> clock = system_clock(),
                            ChunkFinished on_finished = nullptr);
  // Ends every camera's recording at one moment; each channel then finishes its files as it
  // goes, unless someone else still holds it.
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  // A channel for the camera at `cam_index`, after the ones added before it; it is not open
  // yet. A camera added while the session is active records from the next start.
  std::shared_ptr<CameraChannel> add_camera(int cam_index, CaptureFactory factory);
  // A camera plugged in while the session is active records from now on, in the session's
  // options, beside the others; true when it records. Outside a session nothing happens.
  bool join(CameraChannel& camera);
  // Ends the camera's recording at this moment and lets go of its channel (a camera that
  // came back at another device number has a new one).
  void remove_camera(const CameraChannel* camera);
  // Ends every camera's recording at this moment and lets go of every channel.
  void clear();
  const std::vector<std::shared_ptr<CameraChannel>>& cameras() const { return cameras_; }

  // The record button pressed: every camera records as `options` say. Started together
  // (options.start_together), the cameras begin once every one has sent a frame, or
  // START_TOGETHER_WAIT has passed (poll() looks): those that have at the same slot, the
  // others each from its first frame, which together_note() tells.
  void start(const RecordingOptions& options);
  static constexpr std::chrono::seconds START_TOGETHER_WAIT{3};
  // Pressed again: every camera's file ends at this moment, then each is finished.
  void stop();
  // Ends every camera's session at this moment, without waiting for the encoders.
  void end_now();
  // Takes in every camera's news (CameraChannel::poll); true when any camera's status changed.
  bool poll();

  // From start() until stop(), or until the session limit ended every camera's recording.
  bool active() const { return active_ && !over(); }
  // Whether the session limit has ended every camera's recording, none still in a session.
  bool over() const;
  // What the header says about the session: "Recording..." while any camera records, else
  // why not ("Not recording: no cameras", "Not recording: recording failed", the limit's
  // text, "Not recording").
  std::string summary() const;
  // Which cameras did not start together with the others, once the session began: "Started
  // together without cam2: no frame from it within 3 s"; "" when none or not asked.
  const std::string& together_note() const { return together_note_; }
  // The options of the current or last start.
  const RecordingOptions& options() const { return options_; }

 private:
  const std::shared_ptr<const Clock> clock_;
  const ChunkFinished on_finished_;
  std::vector<std::shared_ptr<CameraChannel>> cameras_;
  // Starts the cameras waiting to start together, once all have sent a frame or the wait is
  // over.
  void _start_together();

  RecordingOptions options_;
  bool active_ = false;
  bool together_pending_ = false;
  SteadyTime together_until_{};
  std::string together_note_;
};

}  // namespace orvanta
