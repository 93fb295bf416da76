// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/capture_thread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "camera_manager/caption.h"
#include "media/pixels.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <csignal>
#define ORVANTA_INTERRUPT_WITH_SIGNAL 1
#endif

#include "platform/os.h"

namespace orvanta {

namespace {

#ifdef ORVANTA_INTERRUPT_WITH_SIGNAL
// A real-time signal that nobody else in the process uses. Its handler does nothing: its
// only effect is the EINTR that the waiting system call returns.
int wake_signal() { return SIGRTMIN + 3; }

extern "C" void on_wake_signal(int) {}

// Termination signals belong to the GUI thread, whose handler ends the event loop; landing
// on a capture thread they would also cut its read short and show as a failed frame.
void keep_termination_signals_off_this_thread() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

void install_wake_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = on_wake_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait must end, not start over
    sigaction(wake_signal(), &action, nullptr);
  });
}
#endif

bool usable(const cv::Mat& frame) { return pixel_format(frame) != PixelFormat::None; }

void release_quietly(std::unique_ptr<Capture>& cap) {
  if (!cap) return;
  try {
    cap->release();
  } catch (...) {
    // A device that will not let go must not end the program.
  }
  cap.reset();
}

}  // namespace

std::unique_ptr<Capture> open_capture(const CaptureFactory& factory, int index) {
  try {
    return factory(index, CaptureBackend::Preferred);
  } catch (...) {
    try {
      return factory(index, CaptureBackend::LibraryDefault);
    } catch (...) {
      // Neither backend could even be asked: to the user, a camera that does not open.
      return nullptr;
    }
  }
}

ControlsSet apply_controls(Capture& cap, const ControlValues& wanted) {
  const std::vector<CameraControl> offered = cap.controls();
  std::vector<std::pair<std::string, std::int32_t>> asked;
  std::vector<std::string> failed;
  for (const auto& [control, value] : control_plan(offered, wanted)) {
    asked.emplace_back(control->name, value);
    if (!cap.set_control(control->id, value)) failed.push_back(control->name);
  }
  ControlsSet result;
  result.controls = cap.controls();
  for (const auto& [name, value] : asked) {
    for (const CameraControl& control : result.controls) {
      // A manual value waits while its automatic mode is on: not refused, but not in use.
      if (control.name != name || control.inactive) continue;
      const bool refused =
          control.value != value || std::find(failed.begin(), failed.end(), name) != failed.end();
      if (refused) result.refused[name] = control.value;
    }
  }
  return result;
}

CaptureThread::CaptureThread(CaptureFactory factory, int index, std::shared_ptr<const Clock> clock,
                             ReopenPolicy policy, std::shared_ptr<FrameRoute> route,
                             std::optional<CameraMode> mode, ControlValues controls)
    : clock_(std::move(clock)), policy_(policy), route_(std::move(route)) {
  wanted_ = mode;
  controls_ = std::move(controls);
  info_.asked = mode;
#ifdef ORVANTA_INTERRUPT_WITH_SIGNAL
  install_wake_handler();
#endif
  thread_ = std::thread(&CaptureThread::_run, this, std::move(factory), index);
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return open_done_; });
}

CaptureThread::~CaptureThread() { _interrupt_and_join(); }

void CaptureThread::_interrupt_and_join() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> hold(mutex_);
  stopping_ = true;
  changed_.notify_all();
#ifdef ORVANTA_INTERRUPT_WITH_SIGNAL
  // A signal that lands between two system calls is lost, so it is sent until the thread
  // has left its reads. The thread's id stays valid until the join below. A capture that
  // can be woken itself needs no signal; one opened meanwhile is woken on the next round.
  while (!left_reads_) {
    if (!(current_ && current_->interrupt())) pthread_kill(thread_.native_handle(), wake_signal());
    changed_.wait_for(hold, std::chrono::milliseconds(2));
  }
#else
  if (current_) current_->interrupt();
#endif
  hold.unlock();
  thread_.join();
}

bool CaptureThread::_pause(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> hold(mutex_);
  return !changed_.wait_for(hold, period, [this] { return stopping_; });
}

void CaptureThread::request_mode(std::optional<CameraMode> mode) {
  std::lock_guard<std::mutex> hold(mutex_);
  wanted_ = std::move(mode);
  ++mode_requests_;
  // A read waiting for a slow device would hold the change up: the device is reopened anyway.
  if (current_) current_->interrupt();
  changed_.notify_all();
}

void CaptureThread::set_controls(ControlValues wanted) {
  std::lock_guard<std::mutex> hold(mutex_);
  controls_ = std::move(wanted);
  ++control_requests_;
  changed_.notify_all();
}

void CaptureThread::_set_controls(Capture& cap, bool always) {
  ControlValues wanted;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!always && control_requests_ == control_requests_seen_) return;
    control_requests_seen_ = control_requests_;
    wanted = controls_;
  }
  ControlsSet set = apply_controls(cap, wanted);
  _publish([&](CameraInfo& info) {
    info.controls = std::move(set.controls);
    info.refused = std::move(set.refused);
  });
}

PictureState CaptureThread::picture() const {
  const unsigned bits = picture_.load();
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

CameraInfo CaptureThread::info() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return info_;
}

void CaptureThread::_publish(const std::function<void(CameraInfo&)>& change) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    change(info_);
  }
  ++info_serial_;
}

bool CaptureThread::_mode_requested() {
  std::lock_guard<std::mutex> hold(mutex_);
  return mode_requests_ != mode_requests_seen_;
}

void CaptureThread::_count_dropped(const Capture& cap) {
  camera_dropped_ = dropped_before_ + cap.dropped_frames();
}

std::unique_ptr<Capture> CaptureThread::_open(const CaptureFactory& factory, int index) {
  std::optional<CameraMode> wanted;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wanted = wanted_;
    mode_requests_seen_ = mode_requests_;
  }
  std::unique_ptr<Capture> cap = open_capture(factory, index);
  const bool elsewhere =
      cap && cap->isOpened() && !policy_.bus_info.empty() && cap->bus_info() != policy_.bus_info;
  if (!cap || !cap->isOpened() || elsewhere) {
    unplugged_ = elsewhere || (cap && cap->error() == CaptureError::Gone);
    release_quietly(cap);
    return nullptr;
  }
  unplugged_ = false;
  // Format, size and rate are set before the first read starts the stream.
  const bool refused = wanted && !cap->set_mode(*wanted);
  CameraInfo found;
  found.name = cap->name();
  found.modes = cap->modes();
  found.mode = cap->mode();
  found.asked = wanted;
  found.notice = refused ? CaptureNotice::ModeNotOffered : CaptureNotice::None;
  fps_ = cap->fps();
  _publish([&](CameraInfo& info) { info = found; });
  // Every open, since a camera forgets them when it is unplugged, and some on a mode change.
  _set_controls(*cap, true);
  if (route_) _ask_on_arrival(*cap);
  std::lock_guard<std::mutex> hold(mutex_);
  current_ = cap.get();
  return cap;
}

void CaptureThread::_ask_on_arrival(Capture& cap) {
  ScaledDecode* scaled = scaled_decode(cap);
  if (!scaled) return;
  // Only a frame the capture can make again when it turns out to be wanted is passed over:
  // a compressed one (_switch_to_mjpeg changes the mode in place).
  planner_.new_capture(fps_.load(), cap.mode().compressed());
  scaled->set_picture_need([this] { return _on_arrival(); });
}

void CaptureThread::_drop(std::unique_ptr<Capture>& cap) {
  if (!cap) return;
  dropped_before_ += cap->dropped_frames();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    current_ = nullptr;
  }
  release_quietly(cap);
}

bool CaptureThread::_switch_to_mjpeg(Capture& cap) {
  const CameraMode now = cap.mode();
  if (!now.valid() || now.compressed()) return false;
  const std::optional<CameraMode> mjpeg =
      find_mode(cap.modes(), CameraMode{now.width, now.height, now.fps, "MJPG"});
  if (!mjpeg || !cap.set_mode(*mjpeg)) return false;
  fps_ = cap.fps();
  const CameraMode in = cap.mode();
  planner_.mode_changed(fps_.load(), in.compressed());
  _publish([&](CameraInfo& info) {
    info.mode = in;
    info.notice = CaptureNotice::SwitchedToMjpeg;
  });
  return true;
}

void CaptureThread::_run(CaptureFactory factory, int index) {
  os::name_this_thread("cam" + std::to_string(index) + "-capture");
#ifdef ORVANTA_INTERRUPT_WITH_SIGNAL
  keep_termination_signals_off_this_thread();
#endif
  std::unique_ptr<Capture> cap = _open(factory, index);
  failing_ = !cap;
  const bool gives_up = !cap && !policy_.retry_first_open;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    opened_ = cap != nullptr;
    open_done_ = true;
    if (gives_up) left_reads_ = true;
    changed_.notify_all();
  }
  if (gives_up) return;

  const auto stopping = [this] {
    std::lock_guard<std::mutex> hold(mutex_);
    return stopping_;
  };
  int failures = 0;
  bool no_bandwidth = false;  // gave up for lack of bandwidth: waits for another mode
  while (!stopping()) {
    if (_mode_requested()) {
      _drop(cap);
      no_bandwidth = false;
      failures = 0;
      cap = _open(factory, index);
      if (!cap) {
        failing_ = true;
        slot_.fail();
      }
      continue;
    }
    if (no_bandwidth) {
      // Trying again would only fail again: the user acts first.
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return stopping_ || mode_requests_ != mode_requests_seen_; });
      continue;
    }
    if (!cap) {
      // The device was lost: try it again now and then until it comes back.
      if (!_pause(policy_.reopen_period)) break;
      if (_mode_requested()) continue;
      cap = _open(factory, index);
      if (!cap) continue;
      if (opened_.exchange(true)) ++reopened_;
      failures = 0;
    }
    _set_controls(*cap, false);
    arrival_.reset();
    ScaledDecode* scaled = scaled_decode(*cap);
    // A recording of the camera's own stream takes the compressed frames as they come.
    packet_capture_ = scaled && cap->mode().compressed();
    packets_ = packet_capture_ && route_ && route_->copies_packets();
    if (scaled) scaled->keep_packets(packets_);
    cv::Mat image;  // a new buffer every time: read() writes into its argument in place
    const bool read = cap->read(image);
    // What a capture that does not ask delivers: the whole picture.
    const PictureNeed need = arrival_ ? arrival_->plan.need : PictureNeed{};
    // A frame of a stream may come before its first picture does: its packet is the frame.
    const bool ok =
        read && (usable(image) || (image.empty() && (need.kind == PictureNeed::Nothing ||
                                                     (packets_ && scaled->packet()))));
    const SteadyTime captured_at = arrival_ ? arrival_->at : clock_->steady();
    _count_dropped(*cap);
    if (ok) {
      failures = 0;
      failing_ = false;
      ++frames_;
      const FrameTiming timing = _timing_of(*cap, captured_at);
      if (arrival_ && arrival_->plan.remake_previous) {
        cv::Mat previous;
        if (scaled && scaled->previous_whole(previous))
          _deliver(std::move(previous), *arrival_->plan.remake_previous, last_timing_, CameraMode{},
                   false);
      }
      last_timing_ = timing;
      _deliver(std::move(image), captured_at, timing,
               need.kind == PictureNeed::Whole ? CameraMode{} : cap->mode(), true,
               packets_ ? scaled->packet() : nullptr);
      if (keyframe_wanted_) scaled->request_keyframe();
      continue;
    }
    if (stopping()) break;
    if (_mode_requested()) continue;
    failing_ = true;
    if (cap->error() == CaptureError::NoBandwidth) {
      if (_switch_to_mjpeg(*cap)) continue;
      // The device goes first: whoever reads the notice finds the bus already let go.
      _drop(cap);
      _publish([](CameraInfo& info) { info.notice = CaptureNotice::NoBandwidth; });
      slot_.fail();
      no_bandwidth = true;
      continue;
    }
    slot_.fail();
    if (++failures >= policy_.failures_before_reopen || !cap->isOpened()) {
      _drop(cap);
      continue;
    }
    if (!_pause(policy_.retry_pause)) break;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    left_reads_ = true;
    current_ = nullptr;
    changed_.notify_all();
  }
  release_quietly(cap);
}

PictureNeed CaptureThread::_on_arrival() {
  const SteadyTime now = clock_->steady();
  arrival_ = Arrival{now, planner_.on_arrival(now, route_->orders())};
  // Nobody looks at the picture, but the watch reads it: the smallest a JPEG decodes to.
  if (arrival_->plan.need.kind == PictureNeed::Nothing &&
      (!last_reading_ || span(*last_reading_, now) >= PICTURE_READ_EVERY))
    arrival_->plan.need = {PictureNeed::AtLeast, cv::Size(1, 1)};
  return arrival_->plan.need;
}

FrameTiming CaptureThread::_timing_of(const Capture& cap, SteadyTime captured_at) const {
  FrameTiming timing;
  timing.sequence = cap.last_sequence();
  timing.taken_at = cap.last_taken_at().value_or(captured_at);
  timing.taken_wall = clock_->wall_time_of(timing.taken_at);
  timing.dropped = camera_dropped_.load();
  return timing;
}

void CaptureThread::_deliver(cv::Mat image, SteadyTime captured_at, const FrameTiming& timing,
                             const CameraMode& mode, bool to_display, CameraPacketRef packet) {
  Frame frame{std::move(image), cv::Mat(), captured_at, timing, std::move(packet)};
  // A frame decoded smaller than the camera sent it, for a tile, is for the display alone;
  // one without a picture only tells the display that the camera delivers.
  const cv::Size picture = picture_size(frame.image);
  const bool whole = !frame.image.empty() && (!mode.valid() || picture.height >= mode.height);
  // Before the caption and the time are burned in, which would count as detail and change.
  if (to_display) _read_picture(frame.image, captured_at, whole);
  if (route_ && (!frame.image.empty() || frame.packet)) {
    const FrameRoute::Orders orders = route_->orders();
    if (orders.keep_plain && whole) frame.image.copyTo(frame.plain);
    const cv::Size full = mode.valid() && !whole ? cv::Size(mode.width, mode.height) : picture;
    if (!frame.image.empty()) _burn_caption(frame.image, full, orders, captured_at);
    // The camera's own packet has nothing burned in: what would be goes with it, to be kept
    // beside the file's pictures.
    if (frame.packet && orders.captioned) {
      frame.burned_in.caption = _caption_for(frame.packet->size, orders);
      frame.burned_in.timestamp = orders.timestamp;
    }
    // The sinks first (the recording among them): they get every frame, whatever the display
    // keeps up with. One that copies the camera's packets gets each frame with its packet,
    // and only those: the picture made again whole has none, and it had the frame already.
    if (orders.sinks) {
      for (const auto& sink : *orders.sinks) {
        // Never a picture instead: a sink added while the frame was read finds no packet
        // in it, and waits for the next frame.
        const bool by_packet = packet_capture_ && sink->copies_packets();
        if (by_packet ? frame.packet != nullptr : whole) sink->put(frame);
      }
      keyframe_wanted_ = false;
      if (frame.packet && !frame.packet->key)
        for (const auto& sink : *orders.sinks)
          if (sink->copies_packets() && sink->wants_keyframe()) keyframe_wanted_ = true;
    }
  }
  if (to_display) slot_.put(frame);
}

void CaptureThread::_read_picture(const cv::Mat& image, SteadyTime captured_at, bool whole) {
  if (last_reading_ && span(*last_reading_, captured_at) < PICTURE_READ_EVERY) return;
  PictureReading reading;
  if (!samplers_[whole ? 0 : 1].read(image, reading)) return;
  last_reading_ = captured_at;
  if (!watch_.add(captured_at, reading)) return;
  picture_ = (watch_.frozen() ? 1u : 0u) | (watch_.dark() ? 2u : 0u) | (watch_.black() ? 4u : 0u);
}

const std::string& CaptureThread::_caption_for(cv::Size full, const FrameRoute::Orders& orders) {
  const double fps = fps_.load();
  if (orders.label_version != caption_version_ || full != caption_size_ || fps != caption_fps_) {
    caption_ = caption_text(route_->label(), full.width, full.height, fps);
    caption_version_ = orders.label_version;
    caption_size_ = full;
    caption_fps_ = fps;
  }
  return caption_;
}

void CaptureThread::_burn_caption(cv::Mat& image, cv::Size full, const FrameRoute::Orders& orders,
                                  SteadyTime captured_at) {
  if (!orders.captioned) return;
  const std::string& caption = _caption_for(full, orders);
  // While recording with the tile in view, whole pictures and smaller ones alternate: each
  // size keeps its own rendering of the caption.
  BurnIn& stamps = stamps_[picture_size(image) == full ? 0 : 1];
  std::optional<TimePoint> time;
  if (orders.timestamp) time = clock_->wall_time_of(captured_at);
  stamps.draw(image, full, caption, time);
}

}  // namespace orvanta
