// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/fake_capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "camera_manager/jpeg_yuv.h"
#include "camera_manager/scaled_decode.h"

#include "support/yuyv.h"

namespace orvanta::test {

namespace {
// Simulates cameras for tests: a test describes devices by index, and captures made by the factory
// deliver drawn, numbered frames from them at the device's pace. One mutex-guarded state is shared
// by the test's handle, the factory and the captures, so a test can stall, unplug or edit a device
// while another thread reads it. A read passes a bandwidth check, a stall wait and the frame
// period before it draws, stamps and counts a frame, then delivers it whole, smaller or empty. The
// helpers at the end stamp and recognise pictures and poll for conditions.
constexpr int kBits = 16;
// Side in pixels of one stamped bit. Sixteen of them take 128 columns and 8 rows, so a numbered
// frame must be at least that large.
constexpr int kBlock = 8;
using Steady = std::chrono::steady_clock;

// Sleeps like a driver's select(): false when a signal ended the sleep early.
bool driver_wait(std::chrono::nanoseconds period) {
  // Without this, a frame already due would still cost a system call, and a negative period would
  // make an invalid timespec.
  if (period <= std::chrono::nanoseconds(0)) return true;
  timespec want{};
  want.tv_sec = static_cast<time_t>(period.count() / 1000000000);
  want.tv_nsec = static_cast<long>(period.count() % 1000000000);
  // The remaining time is not asked for, because an interrupted wait has to be reported and not
  // resumed. Errors other than EINTR count as a finished wait.
  return ::nanosleep(&want, nullptr) == 0 || errno != EINTR;
}
}  // namespace

// Held by shared pointer, so captures and the factory can outlive the FakeCameras that made them.
// The mutex guards every field and is not recursive: code that holds it must not call a method
// that locks it. The maps are keyed by device index, and unplugging erases only the device, so
// frame numbers go on after a replug.
struct FakeCameras::State {
  mutable std::mutex mutex;
  std::map<int, FakeDevice> devices;
  std::map<int, int> generation;  // bumped by every unplug
  std::map<int, int> frames;
  std::map<int, int> waiting;
  std::map<int, int> interrupted;
  int open_handles = 0;
  int created = 0;
  int foreign_calls = 0;
  std::vector<std::string> control_log;
};

namespace {

// One handle to a device. What the device is lives in the shared state, while the sequence, due
// time and kept pictures belong to this handle and are used without the lock, so they are for the
// reading thread.
class FakeCapture final : public Capture, public ScaledDecode {
 public:
  // Records the creating thread as owner and the device's generation at opening. It must not lock
  // the mutex, which its creator already holds, or it would deadlock.
  FakeCapture(std::shared_ptr<FakeCameras::State> state, int index, bool opened, int generation)
      : state_(std::move(state)),
        index_(index),
        generation_(generation),
        owner_(std::this_thread::get_id()),
        opened_(opened) {
    if (opened_) ++state_->open_handles;  // the factory holds the lock
  }
  ~FakeCapture() override { release(); }

  bool isOpened() const override {
    note_thread();
    return opened_;
  }
  double fps() const override {
    note_thread();
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto it = state_->devices.find(index_);
    return it == state_->devices.end() ? 0.0 : it->second.fps;
  }
  bool read(cv::Mat& frame) override;
  void set_picture_need(PictureNeedOf ask) override { ask_need_ = std::move(ask); }
  // Hands the kept picture over once: a second call before another frame returns false. It is also
  // false when the frame before the last was itself delivered whole.
  bool previous_whole(cv::Mat& frame) override {
    if (previous_whole_.empty()) return false;
    frame = previous_whole_;
    previous_whole_.release();
    return true;
  }
  std::string name() const override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto it = state_->devices.find(index_);
    return it == state_->devices.end() ? std::string() : it->second.name;
  }
  std::string bus_info() const override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto it = state_->devices.find(index_);
    return it == state_->devices.end() ? std::string() : it->second.bus_info;
  }
  std::vector<CameraMode> modes() const override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto it = state_->devices.find(index_);
    return it == state_->devices.end() ? std::vector<CameraMode>() : it->second.modes;
  }
  CameraMode mode() const override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto it = state_->devices.find(index_);
    if (it == state_->devices.end()) return {};
    const FakeDevice& d = it->second;
    return CameraMode{d.width, d.height, d.fps, d.format};
  }
  // Accepts exactly the modes the device lists, as a driver that has them.
  bool set_mode(const CameraMode& wanted) override {
    // Comes before the lock because note_thread takes the same mutex when the caller is a foreign
    // thread.
    note_thread();
    std::lock_guard<std::mutex> hold(state_->mutex);
    FakeDevice* d = device();
    if (!d || std::find(d->modes.begin(), d->modes.end(), wanted) == d->modes.end()) return false;
    d->width = wanted.width;
    d->height = wanted.height;
    d->fps = wanted.fps;
    d->format = wanted.format;
    return true;
  }
  std::vector<CameraControl> controls() const override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    auto it = state_->devices.find(index_);
    if (it == state_->devices.end()) return {};
    std::vector<CameraControl> list = it->second.controls;
    // Worked out on the copy at each query, so it follows the automatic control's present value
    // and the stored list stays as it was.
    for (CameraControl& control : list) control.inactive = automatic_on(it->second, control.name);
    return list;
  }
  bool set_control(std::uint32_t id, std::int32_t value) override {
    std::lock_guard<std::mutex> hold(state_->mutex);
    FakeDevice* d = device();
    if (!d) return false;
    for (CameraControl& control : d->controls) {
      if (control.id != id) continue;
      // Logged before the refusal and the clamp, so the log shows what was asked. With a maximum
      // of 255, a request for 300 is logged as 300 and stored as 255.
      state_->control_log.push_back("cam" + std::to_string(index_) + " " + control.name + "=" +
                                    std::to_string(value));
      if (automatic_on(*d, control.name)) return false;
      control.value = std::clamp(value, control.minimum, control.maximum);
      return true;
    }
    return false;
  }
  CaptureError error() const override { return error_; }
  std::uint64_t dropped_frames() const override { return dropped_; }
  std::int64_t last_sequence() const override { return sequence_; }
  void set_error(CaptureError error) { error_ = error; }
  // The opened_ test keeps the open count from falling twice, since the destructor releases again
  // after an explicit call.
  void release() override {
    note_thread();
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (opened_) --state_->open_handles;
    opened_ = false;
  }

 private:
  // Whether `name` is a manual control whose automatic mode is on.
  static bool automatic_on(const FakeDevice& d, const std::string& name) {
    // Maps a manual control's name to that of its automatic one; a control without an entry is
    // never held back.
    const auto pair = d.manual_of.find(name);
    if (pair == d.manual_of.end()) return false;
    for (const CameraControl& control : d.controls) {
      if (control.name != pair->second) continue;
      // In a menu the value 1 means manual, so 3 counts as automatic; for other types 1 means on.
      return control.type == CameraControl::Type::Menu ? control.value != 1 : control.value == 1;
    }
    return false;
  }
  // Counts calls from threads other than the one that made the handle. Callers must not hold the
  // mutex.
  void note_thread() const {
    if (std::this_thread::get_id() == owner_) return;
    std::lock_guard<std::mutex> hold(state_->mutex);
    ++state_->foreign_calls;
  }
  // With the lock held: the device, if this handle still reaches it.
  FakeDevice* device() {
    // The generation tells a replugged device from the one opened. A handle opened at generation 0
    // gets null after an unplug makes it 1, even if a device is added again at that index.
    auto it = state_->devices.find(index_);
    if (it == state_->devices.end() || state_->generation[index_] != generation_) return nullptr;
    return &it->second;
  }

  std::shared_ptr<FakeCameras::State> state_;
  const int index_;
  const int generation_;
  const std::thread::id owner_;
  bool opened_;
  CaptureError error_ = CaptureError::None;
  // Starts at the clock's epoch, which is in the past, so the first frame comes without a wait.
  Steady::time_point next_due_{};
  std::int64_t sequence_ = -1;  // the last frame's, as a driver numbers them
  std::uint64_t dropped_ = 0;
  PictureNeedOf ask_need_;  // the reading thread's own
  cv::Mat last_whole_;      // the last frame whole, when it was delivered smaller or empty
  cv::Mat previous_whole_;  // the one before
};

}  // namespace

FakeCameras::FakeCameras() : state_(std::make_shared<State>()) {}

std::vector<std::string> FakeCameras::control_log() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->control_log;
}

void FakeCameras::add(int index, FakeDevice device) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  // Replaces a device already at this index without a new generation, so handles open on it reach
  // the new description.
  state_->devices[index] = device;
}

void FakeCameras::unplug(int index) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->devices.erase(index);
  ++state_->generation[index];
}

FakeDevice FakeCameras::device(int index) const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->devices.at(index);
}

void FakeCameras::change(int index, const std::function<void(FakeDevice&)>& edit) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  // The edit runs under the lock, so it must not call back into FakeCameras. An index without a
  // device throws std::out_of_range.
  edit(state_->devices.at(index));
}

void FakeCameras::allow(int index, int frames) {
  change(index, [frames](FakeDevice& d) {
    // Adds to what is left: 2 left and 3 more make 5. From no limit (-1) it counts from zero, so
    // allowing 3 gives 3, and a negative number lifts the limit.
    d.frames_allowed = frames < 0 ? -1 : std::max(d.frames_allowed, 0) + frames;
  });
}

void FakeCameras::allow_only(int index, int frames) {
  // Replaces what is left instead of adding to it; 0 stalls the device at once.
  change(index, [frames](FakeDevice& d) { d.frames_allowed = frames; });
}

int FakeCameras::open_handles() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->open_handles;
}
int FakeCameras::created() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->created;
}
int FakeCameras::frames_read(int index) const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  auto it = state_->frames.find(index);
  return it == state_->frames.end() ? 0 : it->second;
}
int FakeCameras::waiting_reads(int index) const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  auto it = state_->waiting.find(index);
  return it == state_->waiting.end() ? 0 : it->second;
}
int FakeCameras::interrupted_reads(int index) const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  auto it = state_->interrupted.find(index);
  return it == state_->interrupted.end() ? 0 : it->second;
}
int FakeCameras::foreign_thread_calls() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->foreign_calls;
}

// The function keeps its own share of the state and not a pointer to this object. An unknown or
// refusing device still yields a capture, only a closed one; an exception stands for a missing
// backend and is thrown before the capture is counted as created.
CaptureFactory FakeCameras::factory() const {
  std::shared_ptr<State> state = state_;
  return [state](int index, CaptureBackend backend) -> std::unique_ptr<Capture> {
    std::lock_guard<std::mutex> hold(state->mutex);
    auto it = state->devices.find(index);
    if (it != state->devices.end()) {
      const bool preferred = backend == CaptureBackend::Preferred;
      if (preferred ? it->second.preferred_backend_throws : it->second.default_backend_throws) {
        throw std::runtime_error(preferred ? "preferred backend unavailable"
                                           : "default backend unavailable");
      }
    }
    ++state->created;
    // A negative opens_left means no limit, 0 refuses, and a positive number falls by one with
    // each opening. The first test also guards the use of the iterator below.
    bool opens = it != state->devices.end() && it->second.opens && it->second.captures &&
                 it->second.opens_left != 0;
    if (opens && it->second.opens_left > 0) --it->second.opens_left;
    auto capture = std::make_unique<FakeCapture>(state, index, opens, state->generation[index]);
    if (it == state->devices.end())
      capture->set_error(CaptureError::Gone);
    else if (!it->second.captures)
      capture->set_error(CaptureError::NotCamera);
    return capture;
  };
}

bool FakeCapture::read(cv::Mat& frame) {
  note_thread();
  // Returns before the error is cleared, so a capture that never opened keeps the reason the
  // factory gave it.
  if (!opened_) return false;
  error_ = CaptureError::None;
  {
    // The stream does not start: the bus has no room for it in this format.
    std::lock_guard<std::mutex> hold(state_->mutex);
    // Tested at each read and not at opening, so a handle opens normally, fails here, and recovers
    // once set_mode picks a format that is not listed.
    if (FakeDevice* d = device();
        d && std::count(d->no_bandwidth.begin(), d->no_bandwidth.end(), d->format)) {
      error_ = CaptureError::NoBandwidth;
      return false;
    }
  }
  // A stalled device: wait in the "driver" until frames are allowed again or a signal ends
  // the wait.
  Steady::time_point stalled_since{};
  // The lock is dropped for each 1 ms sleep, so a test can allow frames or unplug meanwhile. The
  // flag makes a read count once as waiting however many passes it takes. An unplugged device also
  // ends the loop, and the lookup after the frame period then fails the read.
  for (bool counted = false;;) {
    std::unique_lock<std::mutex> hold(state_->mutex);
    FakeDevice* d = device();
    if (!d || d->frames_allowed != 0) {
      if (counted) --state_->waiting[index_];
      break;
    }
    if (!counted) {
      ++state_->waiting[index_];
      stalled_since = Steady::now();
    }
    counted = true;
    hold.unlock();
    if (!driver_wait(std::chrono::milliseconds(1))) {
      // The lock was dropped for the sleep and is needed again for the counters.
      hold.lock();
      --state_->waiting[index_];
      ++state_->interrupted[index_];
      return false;
    }
  }
  // The frame period, as a real camera paces its frames.
  double fps = 30.0;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (FakeDevice* d = device(); d && d->fps > 0) fps = d->fps;
  }
  const auto period =
      std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / fps));
  const Steady::time_point now = Steady::now();
  // A late reader gets no burst of overdue frames. If a frame was due at 100 ms and the read comes
  // at 250, it is delivered at 250 and the next is due one period later.
  if (next_due_ < now) next_due_ = now;
  if (!driver_wait(next_due_ - now)) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    ++state_->interrupted[index_];
    return false;
  }
  // Moved on only after a full wait, so a read after an interrupted one waits for the same due
  // time.
  next_due_ += period;

  std::lock_guard<std::mutex> hold(state_->mutex);
  // Looked up again because the lock was free during the sleep, when the device may have been
  // unplugged or changed.
  FakeDevice* d = device();
  if (!d) return false;  // unplugged
  int& count = state_->frames[index_];
  // The count is the number of frames already delivered at this index, by whichever handle. With
  // fail_after at 3, frames 0, 1 and 2 arrive and later reads fail; a negative value sets no
  // limit.
  if (!d->delivers || (d->fail_after >= 0 && count >= d->fail_after)) return false;
  if (d->frames_allowed == 0) return false;  // stalled during the frame period
  if (d->frames_allowed > 0) --d->frames_allowed;
  // Asked as the frame arrives, as the V4L2 capture asks before it decodes.
  const PictureNeed need = ask_need_ ? ask_need_() : PictureNeed{};
  frame.create(d->height, d->width, CV_8UC3);
  if (d->gradient) {
    for (int y = 0; y < frame.rows; ++y) {
      for (int x = 0; x < frame.cols; ++x) {
        frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / frame.cols),
                                              static_cast<uchar>(y * 255 / frame.rows), 200);
      }
    }
  } else {
    frame.setTo(d->colour);
  }
  // Stamped before the count goes up, so the first frame shows 0, and before any conversion or
  // shrinking, which work on the finished picture.
  if (!d->blank) stamp_number(frame, count);
  ++count;
  std::int64_t lost = 0;
  // A stall costs the whole periods that passed since it began: 110 ms at 30 fps loses 3 frames.
  if (stalled_since != Steady::time_point{})
    lost = static_cast<std::int64_t>((Steady::now() - stalled_since) / period);
  // The count already includes this frame, so with drops_every at 5 the gap comes just before the
  // 5th, 10th and later fifth frames.
  if (d->drops_every > 0 && count % d->drops_every == 0) ++lost;
  // The first frame is number 0 and losses before it are not counted. Later, 2 lost frames after
  // number 4 make this one 7 and add 2 to the dropped total.
  if (sequence_ < 0) {
    sequence_ = 0;
  } else {
    sequence_ += 1 + lost;
    dropped_ += static_cast<std::uint64_t>(lost);
  }
  const cv::Mat whole = d->yuyv ? to_yuyv(frame) : frame;
  // Kept until the next frame has come, as the V4L2 capture keeps a JPEG (previous_whole).
  previous_whole_ = last_whole_;
  // Empty when this frame goes out whole, as the caller then has it already. The earlier picture
  // had to be moved on first, or this would overwrite it.
  last_whole_ = d->shrinks && need.kind != PictureNeed::Whole ? whole : cv::Mat();
  if (d->shrinks && need.kind == PictureNeed::Nothing) {
    // An empty picture with a true result is still a delivered frame: it has been counted and
    // numbered like the others.
    frame = cv::Mat();
    return true;
  }
  if (d->shrinks && need.kind == PictureNeed::AtLeast) {
    const int denominator = decode_denominator(frame.size(), need.size);
    cv::Mat small;
    // Shrunk while still BGR: in packed YUYV neighbouring pixels carry different chroma, which
    // averaging would mix.
    cv::resize(frame, small, scaled_size(frame.size(), denominator), 0, 0, cv::INTER_AREA);
    frame = d->yuyv ? to_yuyv(small) : small;
    return true;
  }
  frame = whole;
  return true;
}

// Polls on the calling thread. The condition is tested before the clock, so it runs at least once
// even with a limit of 0.
bool eventually(const std::function<bool()>& condition, int limit_ms) {
  const auto end = Steady::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (Steady::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Draws the low 16 bits along the bottom edge, lowest bit at the left: 5 gives white blocks 0 and
// 2. Zero bits are painted black so that the background cannot read as a one, and 65536 shows as
// 0.
void stamp_number(cv::Mat& frame, int number) {
  const int y = frame.rows - kBlock;
  for (int bit = 0; bit < kBits; ++bit) {
    const bool on = (number >> bit) & 1;
    cv::rectangle(frame, cv::Rect(bit * kBlock, y, kBlock, kBlock),
                  on ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0), cv::FILLED);
  }
}

cv::Mat numbered_frame(int number, cv::Size size) {
  cv::Mat frame(size, CV_8UC3, cv::Scalar(40, 90, 160));
  stamp_number(frame, number);
  return frame;
}

// Samples the centre of each block, away from edges that scaling or compression may blur; bit 2 is
// read at column 20. Positions are in pixels, so the frame must be 8-bit BGR at the size it was
// stamped.
int read_number(const cv::Mat& frame) {
  int number = 0;
  const int y = frame.rows - kBlock / 2;
  for (int bit = 0; bit < kBits; ++bit) {
    const cv::Vec3b px = frame.at<cv::Vec3b>(y, bit * kBlock + kBlock / 2);
    if ((px[0] + px[1] + px[2]) / 3 > 127) number |= 1 << bit;
  }
  return number;
}

bool shows_no_signal(const cv::Mat& frame) {
  if (frame.type() != CV_8UC3 || frame.rows < 8) return false;
  // The middle half leaves out the stamped strip in frames of 32 rows or more; with 120 rows it is
  // rows 30 to 89.
  const cv::Mat middle = frame.rowRange(frame.rows / 4, frame.rows * 3 / 4);
  cv::Mat grey;
  cv::cvtColor(middle, grey, cv::COLOR_BGR2GRAY);
  double brightest = 0;
  cv::minMaxLoc(grey, nullptr, &brightest);
  // Looks for something bright on a mostly dark picture. A plain numbered frame has a grey of
  // about 105 throughout, so it fails both tests.
  return brightest > 200 && cv::mean(grey)[0] < 90;
}

// Devices made here differ only in their bus, which lets a test have several of the same name. The
// 160 columns leave room for the 128 of the stamp.
FakeDevice on_port(const std::string& bus) {
  FakeDevice device;
  device.width = 160;
  device.height = 120;
  device.name = "Webcam";
  device.bus_info = bus;
  return device;
}

}  // namespace orvanta::test
