// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The command destination ("event_command"): a program run for each notice, without a shell,
// with the notice in its environment (ORVANTA_EVENT, ORVANTA_TIME, ORVANTA_CAMERA,
// ORVANTA_CAPTION, ORVANTA_TEXT, ORVANTA_SNAPSHOT, as command_environment says) and as
// notice_json on its standard input. At most MAX_RUNNING run at once, the others wait (at most
// MAX_WAITING; beyond, dropped and counted); each is killed, with whatever it started, once it
// has run for its timeout. A failure (an exit status other than 0, a signal, a kill, a program
// that cannot start) goes to the log.
//
// Threads: send() on the hub's thread; a thread of the sink's own ("event-command") starts
// the programs and waits for them. mutex_ guards waiting_, dropped_ and quit_, taken alone,
// never while the log is called or a program started. The sink's thread alone touches
// running_. test() runs its program on the caller's thread.
// Windows: not available yet; send() and test() say so.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/notice.h"

namespace orvanta {

// The program and its arguments as "event_command" gives them: a JSON list as it is, one
// string split as a shell splits words (blanks between words; '…' keeps everything, "…"
// keeps all but \" and \\, a backslash outside quotes keeps the next character), but with
// nothing else a shell does: no variables, globs or pipes.
// split_command("/usr/local/bin/tell 'Front door' \"a \\\"b\\\"\" c\\ d")
//   => {"/usr/local/bin/tell", "Front door", "a \"b\"", "c d"}
// Empty for a text without words, or one whose quote is left open.
std::vector<std::string> split_command(const std::string& text);

// NAME=value for each ORVANTA_ variable of `notice` (ORVANTA_CAMERA the camera's number, or
// "" for the station's own notices).
std::vector<std::string> command_environment(const Notice& notice);

class CommandSink final : public NoticeSink {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr std::size_t MAX_RUNNING = 3;
  static constexpr std::size_t MAX_WAITING = 32;
  static constexpr std::chrono::seconds TIMEOUT{30};
  // How long programs still running when the sink goes may go on before they are killed.
  static constexpr std::chrono::seconds STOP_GRACE{2};

  CommandSink(std::vector<std::string> argv, Log log, std::chrono::milliseconds timeout = TIMEOUT);
  // Runs nothing more; programs still running get STOP_GRACE, then are killed.
  ~CommandSink() override;
  CommandSink(const CommandSink&) = delete;
  CommandSink& operator=(const CommandSink&) = delete;

  std::string name() const override { return "command"; }
  void send(const Notice& notice) override;
  // Runs the program for `notice` and waits for it: "answered: exit status 0", or why not
  // ("exit status 2", "killed after 30 s", "could not start: No such file or directory").
  TestAnswer test(const Notice& notice, int timeout_ms) override;
  // Notices dropped for want of room among those waiting.
  std::size_t dropped() const;

 private:
  void _loop();

  const std::vector<std::string> argv_;
  const Log log_;
  const std::chrono::milliseconds timeout_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Notice> waiting_;
  std::size_t dropped_ = 0;
  std::size_t unsaid_ = 0;  // drops not yet said in the log
  bool quit_ = false;
  std::thread thread_;  // last: it reads everything above
};

}  // namespace orvanta
