// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where notices leave the station: a thread of its own ("notices") that takes them from a
// small queue, writes the picture of a notice that has one as a JPEG, and hands each notice
// to every destination in turn. post() never waits, so neither a capture nor an encoder nor
// the GUI thread is held up by a destination: when the queue is full (a destination stuck in
// send) the newest is dropped and counted, and the count said in the log once the queue
// takes notices again.
//
// Threads: post() from any thread; the destinations' send() on the hub's thread alone.
// mutex_ guards queue_, dropped_ and quit_; it is taken alone, never while a destination or
// the log is called. The owner makes and stops the hub (stop(), or the destructor) on its
// own thread; the destinations are the hub's until then.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "notify/notice.h"

namespace orvanta {

class NoticeHub {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr std::size_t MAX_WAITING = 64;
  // Snapshots beyond this many, the oldest of those the hub wrote are deleted.
  static constexpr std::size_t MAX_SNAPSHOTS = 200;

  // `snapshot_dir`: where the pictures of notices go ("" for nowhere: they are left out).
  NoticeHub(std::vector<std::unique_ptr<NoticeSink>> sinks, Log log, std::string snapshot_dir = {});
  // stop()
  ~NoticeHub();
  NoticeHub(const NoticeHub&) = delete;
  NoticeHub& operator=(const NoticeHub&) = delete;

  // Queues `notice`, with the picture of its moment (BGR, YUYV or I420) when it has one.
  // Never waits; false when it was dropped.
  bool post(Notice notice, cv::Mat picture = {});
  // Queues `camera` for the destinations' present(), in order with the notices. Never waits;
  // false when it was dropped.
  bool present(PresentCamera camera);
  // Sends what waits, then ends the thread and joins it.
  void stop();
  // Waits until every notice posted so far has been handed to every destination (tests,
  // --events-test).
  void wait_idle();
  std::size_t dropped() const;
  bool empty() const { return sinks_.empty(); }
  // For --events-test: the destinations, which the caller may test only while the hub is
  // stopped or idle.
  const std::vector<std::unique_ptr<NoticeSink>>& sinks() const { return sinks_; }

 private:
  struct Item {
    Notice notice;
    cv::Mat picture;
    std::optional<PresentCamera> present;  // a camera told, instead of the notice
  };
  bool _queue(Item item);
  void _loop();
  std::string _write_snapshot(const Notice& notice, const cv::Mat& picture);

  const std::vector<std::unique_ptr<NoticeSink>> sinks_;
  const Log log_;
  const std::string snapshot_dir_;
  std::deque<std::string> snapshots_;  // written by the hub, oldest first; the hub's thread

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  bool busy_ = false;        // the thread is handing one out
  std::size_t dropped_ = 0;  // over the hub's life
  std::size_t unsaid_ = 0;   // drops not yet said in the log
  bool quit_ = false;
  std::thread thread_;  // last: it reads everything above
};

}  // namespace orvanta
