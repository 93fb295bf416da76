// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One open camera read on a thread of its own, so that a slow, stalled or unplugged device
// never holds up the window or another camera. The thread owns the device from open to
// release: nothing else touches it. It reads continuously, stamps each frame with the
// clock's steady reading (the recorder's time base), burns the caption in, hands the frame to
// the sinks its FrameRoute names and leaves the newest in a FrameSlot for the display; a
// device that stops delivering is released and reopened in the background until it comes back.
//
// Stopping: a read may wait inside the driver. A capture that can be interrupted (the V4L2
// one wakes its poll() through an eventfd) is told so. For the others (OpenCV's V4L2 read
// waits up to 10 s in select(), and ignores CAP_PROP_READ_TIMEOUT_MSEC) on POSIX systems the
// owner sends the thread a signal with a do-nothing handler, again and again until the thread
// has left its read loop; select(), poll() and ioctl() then return EINTR and the read gives
// up at once. Elsewhere (DirectShow reads do not wait like this) the owner waits for the read.
//
// Modes: the thread opens the device in the mode asked for (the device's default when none
// is, or when the device does not offer it), and reopens it when another is asked for. A
// stream the USB bus has no room for is tried again in MJPEG at the same size; when that
// does not fit either, the thread stops trying until it is asked for another mode.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "activity/picture_watch.h"
#include "camera_manager/caption.h"
#include "camera_manager/capture.h"
#include "camera_manager/decode_plan.h"
#include "camera_manager/frame_route.h"
#include "media/frame_slot.h"

namespace orvanta {

// How the background reopening paces itself.
struct ReopenPolicy {
  int failures_before_reopen = 3;  // consecutive failed reads that count as a lost device
  std::chrono::milliseconds retry_pause{100};    // between failed reads
  std::chrono::milliseconds reopen_period{500};  // between attempts to open a lost device
  // A device that does not open at first is tried again as a lost one is, instead of the
  // thread ending: a camera unplugged between the search and its tile's open comes back.
  bool retry_first_open = false;
  // The port the camera is plugged into (Capture::bus_info); when set, a device that answers
  // from another port is another camera that took this one's device number, and is not
  // opened.
  std::string bus_info;
};

// What the thread has to say about the camera besides its frames.
enum class CaptureNotice {
  None,
  ModeNotOffered,   // the mode asked for is not offered: the device's default is used
  SwitchedToMjpeg,  // no bus bandwidth for the mode: the same size in MJPEG is used
  NoBandwidth,      // no bus bandwidth for any mode tried: waiting for another mode
};

// The camera as its capture thread last found it.
struct CameraInfo {
  std::string name;                 // the device's own name; empty when unknown
  std::vector<CameraMode> modes;    // what the device offers; empty when unknown
  CameraMode mode;                  // what it is in; invalid when unknown
  std::optional<CameraMode> asked;  // what the owner asked for (nullopt: the default)
  CaptureNotice notice = CaptureNotice::None;
  std::vector<CameraControl> controls;  // as read back after the owner's values were set
  ControlValues refused;                // values that did not take: name => value read back
};

// Whether the camera's picture is frozen or dark (picture_watch.h), as its capture thread
// last read it.
struct PictureState {
  bool frozen = false;
  bool dark = false;
  bool black = false;  // of a dark picture: black rather than covered or blank
  bool operator==(const PictureState& o) const {
    return frozen == o.frozen && dark == o.dark && black == o.black;
  }
};

// What setting a camera's controls came to: the controls read back afterwards and the values
// that did not take (refused, or brought into range), by name, with the value read back. A
// manual value whose automatic mode is on is not among them: the control shows inactive.
struct ControlsSet {
  std::vector<CameraControl> controls;
  ControlValues refused;
};
// Sets `wanted` on the camera in control_plan's order and reads every control back.
ControlsSet apply_controls(Capture& cap, const ControlValues& wanted);

// Creates a capture for `index`: the preferred backend, the library's default one if asking
// for the preferred one throws. Null when neither can be asked.
std::unique_ptr<Capture> open_capture(const CaptureFactory& factory, int index);

class CaptureThread {
 public:
  // Starts the thread, which opens the device, and waits for the outcome of that open.
  // Frames are stamped with `clock`'s steady reading and sent on as `route` says (none: to
  // the slot only, as the device delivered them).
  CaptureThread(CaptureFactory factory, int index,
                std::shared_ptr<const Clock> clock = system_clock(), ReopenPolicy policy = {},
                std::shared_ptr<FrameRoute> route = nullptr,
                std::optional<CameraMode> mode = std::nullopt, ControlValues controls = {});
  // Stops the thread, interrupting a read that waits in the driver, and joins it; the
  // device has been released on the thread by then.
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // Whether the device has opened: at the first attempt, or later when the policy retries
  // it. A thread whose device did not open and that does not retry has ended.
  bool opened() const { return opened_.load(); }
  // The frame rate the device reported when it was (last) opened; 0 when it does not say.
  double fps() const { return fps_.load(); }
  // The newest frame no pump has taken yet, or why there is none. Never waits.
  Grab take() { return slot_.take(); }
  // Whether a frame is waiting to be taken.
  bool frame_waiting() const { return slot_.fresh(); }
  // Whether the camera is unplugged: the last attempt to open it found no device at its
  // number, or another camera there (ReopenPolicy::bus_info). False again once it opens.
  bool unplugged() const { return unplugged_.load(); }
  // Whether the camera delivers nothing now: from a failed read or a failed open until the
  // next frame. A camera being unplugged fails its reads before it is known to be unplugged.
  bool failing() const { return failing_.load(); }
  // Frames read so far, over every capture the thread opened.
  std::uint64_t frames() const { return frames_.load(); }
  // Times the device was opened again after it was lost.
  int reopened() const { return reopened_.load(); }

  // Reopens the device in `mode` (nullopt: its default) on the thread, without waiting; a
  // thread that gave up for lack of bandwidth tries again.
  void request_mode(std::optional<CameraMode> mode);
  // The values of the camera's controls (by name), set at every open in control_plan's
  // order and now at once, on the thread; info() then shows what took.
  void set_controls(ControlValues wanted);
  // The camera's name, modes, current mode and notice. Never waits for the device.
  CameraInfo info() const;
  // Counts changes of info(), so that a pump can tell when to look again.
  unsigned info_serial() const { return info_serial_.load(); }
  // Whether the picture is frozen or dark: read twice a second (PICTURE_READ_EVERY) before
  // the caption is burned in, whoever takes the frames. Never waits.
  PictureState picture() const;
  static constexpr std::chrono::milliseconds PICTURE_READ_EVERY{500};
  // Frames the device itself dropped, over every capture the thread opened.
  std::uint64_t camera_dropped() const { return camera_dropped_.load(); }

 private:
  void _run(CaptureFactory factory, int index);
  // Opens the device in the mode asked for and publishes what it found; null when it does
  // not open.
  std::unique_ptr<Capture> _open(const CaptureFactory& factory, int index);
  // Lets go of the device; interrupt() can no longer reach it.
  void _drop(std::unique_ptr<Capture>& cap);
  // After ENOSPC: the same size in MJPEG, if the device offers it and is not in it already.
  bool _switch_to_mjpeg(Capture& cap);
  void _publish(const std::function<void(CameraInfo&)>& change);
  // Whether the owner asked for a mode since the thread last opened the device.
  bool _mode_requested();
  void _count_dropped(const Capture& cap);
  // Sets the owner's control values on the open device, if they changed since it last did
  // (or always, after an open), and publishes what took.
  void _set_controls(Capture& cap, bool always);
  // Waits for `period` unless a stop comes first; false when stopping.
  bool _pause(std::chrono::milliseconds period);
  void _interrupt_and_join();
  // Tells a capture that can decode smaller to ask, as each frame arrives, how to decode it.
  void _ask_on_arrival(Capture& cap);
  // Asked by the capture as each frame arrives: notes the moment and plans the frame's
  // decoding (DecodePlanner).
  PictureNeed _on_arrival();
  // Captions, hands to the sinks and leaves for the display one frame the device delivered.
  // `mode`: what the camera is in, whose size a picture decoded smaller is captioned for;
  // invalid when the picture was asked for whole. A frame made again for the sinks
  // (ScaledDecode::previous_whole) is not `to_display`: the display has had it, and a newer one.
  // `packet`: the camera's own compressed frame, for the sinks that copy packets.
  void _deliver(cv::Mat image, SteadyTime captured_at, const FrameTiming& timing,
                const CameraMode& mode, bool to_display = true, CameraPacketRef packet = nullptr);
  // A sink that copies the camera's stream waits for a keyframe (FrameSink::wants_keyframe),
  // as the last frame delivered found.
  bool keyframe_wanted_ = false;
  // What the device says of the frame just read at `captured_at`.
  FrameTiming _timing_of(const Capture& cap, SteadyTime captured_at) const;
  // Reads the picture of a frame captured at `captured_at` for the PictureWatch, when a
  // reading is due; `whole`: the camera's whole picture, not one decoded smaller.
  void _read_picture(const cv::Mat& image, SteadyTime captured_at, bool whole);
  // Burns in the caption of a picture whose camera sends `full`-sized pictures.
  void _burn_caption(cv::Mat& image, cv::Size full, const FrameRoute::Orders& orders,
                     SteadyTime captured_at);
  // The caption line for pictures of `full` size, made again when the label, the size or the
  // rate changed.
  const std::string& _caption_for(cv::Size full, const FrameRoute::Orders& orders);

  const std::shared_ptr<const Clock> clock_;
  const ReopenPolicy policy_;
  const std::shared_ptr<FrameRoute> route_;
  FrameSlot slot_;
  std::atomic<double> fps_{0.0};
  std::atomic<int> reopened_{0};
  std::atomic<unsigned> info_serial_{0};
  std::atomic<std::uint64_t> camera_dropped_{0};
  std::uint64_t dropped_before_ = 0;  // drops of the captures closed before (thread only)
  std::atomic<bool> opened_{false};
  std::atomic<bool> unplugged_{false};
  std::atomic<bool> failing_{false};
  std::atomic<std::uint64_t> frames_{0};
  // The watch's PictureState, as bits (1 frozen, 2 dark, 4 black): all the owner reads of it.
  std::atomic<unsigned> picture_{0};

  // mutex_ guards the fields below it and info_; the owner holds it while it interrupts
  // current_, which the thread only replaces under it. No other lock is taken under it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_done_ = false;              // the first open has an outcome
  bool stopping_ = false;               // the owner wants the thread to end
  bool left_reads_ = false;             // the thread is past every read; only the release remains
  Capture* current_ = nullptr;          // the open capture, for interrupt()
  std::optional<CameraMode> wanted_;    // the mode the owner asked for
  unsigned mode_requests_ = 0;          // counts request_mode calls
  unsigned mode_requests_seen_ = 0;     // the count when the thread last opened
  ControlValues controls_;              // the owner's control values
  unsigned control_requests_ = 0;       // counts set_controls calls
  unsigned control_requests_seen_ = 0;  // the count when the thread last set them
  CameraInfo info_;
  // The caption as last drawn, and what it was made from; the thread's own.
  std::string caption_;
  std::uint64_t caption_version_ = 0;
  cv::Size caption_size_;
  double caption_fps_ = -1.0;
  BurnIn stamps_[2];  // for whole pictures, and for pictures decoded smaller
  // The frame being read, as the capture asked about it (none: it did not ask, and its
  // picture comes whole), and the planner that answered; the thread's own.
  struct Arrival {
    SteadyTime at;
    DecodePlan plan;
  };
  std::optional<Arrival> arrival_;
  // The capture can keep its frames' compressed bytes (a compressed mode of a ScaledDecode),
  // and the frame being read keeps them for a sink that copies them; the thread's own.
  bool packet_capture_ = false;
  bool packets_ = false;
  DecodePlanner planner_;
  // The picture's readings, the thread's own: one sampler for whole pictures and one for
  // smaller ones, as stamps_, so that each is compared with a picture of its own size.
  PictureSampler samplers_[2];
  PictureWatch watch_;
  std::optional<SteadyTime> last_reading_;
  FrameTiming last_timing_;  // of the frame delivered last, the thread's own

  std::thread thread_;
};

}  // namespace orvanta
