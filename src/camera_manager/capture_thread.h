#pragma once
// One open camera read on a thread of its own, so that a slow, stalled or unplugged device
// never holds up the window or another camera. The thread owns the device from open to
// release: nothing else touches it. It reads continuously, stamps each frame with the
// clock's steady reading (the recorder's time base), burns the caption in, hands the frame to
// the recorder and leaves the newest in a FrameSlot for the display, as its FrameRoute says; a
// device that stops delivering is released and reopened in the background until it comes back.
//
// Stopping: a read may wait inside the driver (OpenCV's V4L2 read waits up to 10 s in
// select(), and ignores CAP_PROP_READ_TIMEOUT_MSEC). On POSIX systems the owner sends the
// thread a signal with a do-nothing handler, again and again until the thread has left its
// read loop; select(), poll() and ioctl() then return EINTR and the read gives up at once.
// Elsewhere (DirectShow reads do not wait like this) the owner simply waits for the read.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camera_manager/capture.h"
#include "camera_manager/frame_route.h"
#include "camera_manager/frame_slot.h"

namespace orvanta {

// How the background reopening paces itself.
struct ReopenPolicy {
  int failures_before_reopen = 3;  // consecutive failed reads that count as a lost device
  std::chrono::milliseconds retry_pause{100};    // between failed reads
  std::chrono::milliseconds reopen_period{500};  // between attempts to open a lost device
};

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
                std::shared_ptr<FrameRoute> route = nullptr);
  // Stops the thread, interrupting a read that waits in the driver, and joins it; the
  // device has been released on the thread by then.
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // Whether the first open succeeded. A thread whose device did not open has ended.
  bool opened() const { return opened_; }
  // The frame rate the device reported when it was (last) opened; 0 when it does not say.
  double fps() const { return fps_.load(); }
  // The newest frame no pump has taken yet, or why there is none. Never waits.
  Grab take() { return slot_.take(); }
  // Whether a frame is waiting to be taken.
  bool frame_waiting() const { return slot_.fresh(); }
  // Times the device was opened again after it was lost.
  int reopened() const { return reopened_.load(); }

 private:
  void _run(CaptureFactory factory, int index);
  // Waits for `period` unless a stop comes first; false when stopping.
  bool _pause(std::chrono::milliseconds period);
  void _interrupt_and_join();
  // Captions, records and leaves for the display one frame the device delivered.
  void _deliver(cv::Mat image, SteadyTime captured_at);
  void _burn_caption(cv::Mat& image, const FrameRoute::Orders& orders);

  const std::shared_ptr<const Clock> clock_;
  const ReopenPolicy policy_;
  const std::shared_ptr<FrameRoute> route_;
  FrameSlot slot_;
  std::atomic<double> fps_{0.0};
  std::atomic<int> reopened_{0};
  bool opened_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_done_ = false;   // the first open has an outcome
  bool stopping_ = false;    // the owner wants the thread to end
  bool left_reads_ = false;  // the thread is past every read; only the release remains
  // The caption as last drawn, and what it was made from; the thread's own.
  std::string caption_;
  std::uint64_t caption_version_ = 0;
  cv::Size caption_size_;
  double caption_fps_ = -1.0;

  std::thread thread_;
};

}  // namespace orvanta
