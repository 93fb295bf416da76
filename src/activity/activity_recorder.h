// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A camera's activity while it records: a frame sink beside the recorder that scores every
// frame on the capture thread (ActivityScorer, well under a millisecond), keeps the highest
// score of each ACTIVITY_SAMPLE_MS, and has a thread of its own append them to the scores
// file of the chunk they belong to (activity.h) and sync it once a second, so the capture
// thread never waits on the disk.
//
// Threads: put() runs on the capture thread, stop() on the owner's, the writer on its own
// ("cam0-activity"). mutex_ guards scorer_, window_, pending_, flush_asked_, flushed_ and
// quit_. The writer alone touches file_, file_path_ and waiting_, and holds no lock while it
// writes. Scores are written only beside a chunk file that is there: a chunk whose file
// could not be opened leaves none.
// The writer holds the scores file's flock while it is open, so the disk keeper and the
// repair pass leave it alone. Stretches without signal (note_no_signal) come from the
// recorder's encoder thread and go into the same file; one that comes after the writer has
// ended is written by the thread that brings it, under mutex_ (writer_done_ says so).
// mutex_ guards news_, last_active_ms_ and active_seen_ too (take_news, any thread).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "activity/activity.h"
#include "activity/activity_scorer.h"
#include "media/frame_sink.h"
#include "platform/clock.h"
#include "platform/os.h"

namespace orvanta {

class ActivityRecorder : public FrameSink {
 public:
  // `chunk_of_frame` names the chunk file the frame just handed to the recorder belongs to
  // ("" for none); called on the capture thread, after the recorder's put.
  ActivityRecorder(int cam_index, std::function<std::string()> chunk_of_frame,
                   std::shared_ptr<const Clock> clock = system_clock());
  // stop()
  ~ActivityRecorder() override;
  ActivityRecorder(const ActivityRecorder&) = delete;
  ActivityRecorder& operator=(const ActivityRecorder&) = delete;

  void put(const Frame& frame) override;
  // None in particular: it scores the frames that come whole for the recorder, a score
  // needing no more than a few pictures a second.
  bool takes(SteadyTime, SteadyDuration) const override { return false; }
  // Stores, beside chunk file `chunk`, a stretch in which it shows no live picture; any
  // thread, even after end() (the recorder finishes its file after the camera has left).
  void note_no_signal(const std::string& chunk, const NoSignal& stretch);
  // Stores every stretch scored so far but the one still open (end() stores that), and
  // returns once they are on the disk.
  void flush();
  // Ends scoring: the writer stores what is left, closes the file and ends, while this
  // returns at once. No frame is scored after.
  void end();
  // end(), and returns once the writer has ended.
  void stop();

  static constexpr std::chrono::seconds WRITE_PERIOD{1};

  // What was scored since the last call, for whoever tells of activity as it happens: each
  // finished stretch's score (the newest MAX_NEWS), and the picture of the frame whose score
  // began activity after a pause of ACTIVITY_PAUSE_MS or more, with its wall-clock time.
  struct News {
    std::vector<ActivitySample> samples;
    cv::Mat start_image;  // empty when activity began in none of them
    std::int64_t start_ms = 0;
  };
  News take_news();
  static constexpr std::size_t MAX_NEWS = 64;

 private:
  struct Pending {
    std::string chunk;
    std::string file;  // the scores file beside it
    ActivitySample sample;
    int tries = 0;                      // rounds it waited for the chunk's file
    std::optional<NoSignal> no_signal;  // stored in place of the sample
  };
  // Rounds a score waits for its chunk's file to appear.
  static constexpr int MAX_TRIES = 5;
  // The stretch being scored: the highest score of its frames so far.
  struct Window {
    bool open = false;
    std::string chunk;
    std::int64_t start_ms = 0;
    float peak = 0;
  };
  // Moves the open stretch to pending_; mutex_ is held.
  void _close_window();
  void _write_loop();
  // Appends the samples to their files, in order; on the writer thread, without mutex_.
  void _write(std::vector<Pending> batch);
  bool _open(const std::string& path);
  void _close_file();

  const int cam_index_;
  const std::function<std::string()> chunk_of_frame_;
  const std::shared_ptr<const Clock> clock_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  ActivityScorer scorer_;
  Window window_;
  std::vector<Pending> pending_;
  std::uint64_t flush_asked_ = 0;
  std::uint64_t flushed_ = 0;
  bool quit_ = false;
  News news_;
  std::int64_t last_active_ms_ = 0;  // the last frame whose score was activity
  bool active_seen_ = false;
  bool writer_done_ = false;  // the writer has ended: late notes are written by their caller

  os::FileHandle file_ = os::NO_FILE;
  std::string file_path_;
  std::vector<Pending> waiting_;  // for their chunk's file

  std::thread writer_;  // last: it reads everything above
};

}  // namespace orvanta
