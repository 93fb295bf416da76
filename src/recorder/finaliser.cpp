#include "recorder/finaliser.h"

#include <chrono>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/os.h"
#include "recorder/finalise.h"

namespace orvanta {

namespace {
// The lowest: a rewrite may take as long as it likes, the cameras and the window may not.
constexpr int FINALISER_NICENESS = 19;
}  // namespace

Finaliser::Finaliser() : worker_([this] { _loop(); }) {}

Finaliser::~Finaliser() {
  std::unique_lock<std::mutex> hold(mutex_);
  quit_ = true;
  changed_.notify_all();
  if (!changed_.wait_for(hold, std::chrono::seconds(SHUTDOWN_SECONDS),
                         [this] { return queue_.empty() && !busy_; })) {
    abort_ = true;
  }
  hold.unlock();
  worker_.join();
}

void Finaliser::add(const std::string& path) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(path);
  }
  changed_.notify_all();
}

ChunkFinished Finaliser::hook() {
  return [this](const std::string& path) { add(path); };
}

void Finaliser::wait_idle() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return queue_.empty() && !busy_; });
}

void Finaliser::_loop() {
#ifdef __linux__
  setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), FINALISER_NICENESS);
#endif
  os::name_this_thread("finaliser");
  FinaliseOptions options;
  options.abort = &abort_;
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return quit_ || !queue_.empty(); });
      if (queue_.empty() || abort_) break;
      path = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    // Whatever the outcome, the original stays a whole file: a failure here costs nothing
    // but the plain index, which the next start's repair pass tries again.
    if (finalise_file(path, options).outcome == FinaliseOutcome::Finalised) ++finalised_;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.clear();
    busy_ = false;
  }
  changed_.notify_all();
}

}  // namespace orvanta
