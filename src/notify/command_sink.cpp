// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/command_sink.h"

#include <cerrno>
#include <cstring>
#include <optional>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Runs a program for each notice, handing it the notice as JSON on standard input and as ORVANTA_
// variables. send() only queues; the sink's one thread, in _loop(), starts the programs, reaps
// them and kills those that overrun. test() bypasses the queue and waits for its program on the
// caller's thread. The queue, the quit flag and the drop counts are shared under mutex_, while the
// list of running programs belongs to the loop alone. On Windows nothing is started and queued
// notices are discarded.
extern char** environ;
#endif

#include "platform/os.h"

namespace orvanta {

std::vector<std::string> split_command(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  enum { Plain, Single, Double } quote = Plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == Single) {
      if (c == '\'')
        quote = Plain;
      else
        word += c;
    } else if (quote == Double) {
      if (c == '"') {
        quote = Plain;
      } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
        word += text[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word.
      word.clear();
      in_word = false;
    } else {
      // Set before the quote is looked at, so that a pair of quotes with nothing between them
      // still makes an empty word.
      in_word = true;
      if (c == '\'') {
        quote = Single;
      } else if (c == '"') {
        quote = Double;
      } else if (c == '\\') {
        if (i + 1 < text.size()) word += text[++i];
      } else {
        word += c;
      }
    }
  }
  // An unclosed quote gives no words at all rather than a guess; start() refuses an empty list.
  if (quote != Plain) return {};
  if (in_word) words.push_back(std::move(word));
  return words;
}

// All six variables are set every time; a notice without a camera gets an empty ORVANTA_CAMERA.
std::vector<std::string> command_environment(const Notice& notice) {
  return {
      "ORVANTA_EVENT=" + notice.event,
      "ORVANTA_TIME=" + notice.time_text,
      "ORVANTA_CAMERA=" + (notice.camera ? std::to_string(*notice.camera) : std::string()),
      "ORVANTA_CAPTION=" + notice.caption,
      "ORVANTA_TEXT=" + notice.text,
      "ORVANTA_SNAPSHOT=" + notice.snapshot,
  };
}

#ifndef _WIN32
namespace {

// A program started for one notice.
struct Child {
  pid_t pid = -1;
  std::string event;
  std::chrono::steady_clock::time_point deadline;
};

// Writes `text` into the pipe without the SIGPIPE of a program that has already ended (or
// does not read): the signal is blocked on this thread meanwhile and any pending one taken.
void write_quietly(int fd, const std::string& text) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The signal for a broken pipe goes to the thread that wrote, so blocking it here is enough and
  // other threads are not affected.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  std::size_t done = 0;
  bool broken = false;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;  // EPIPE, or a full pipe (EAGAIN) the program does not empty: it has what fits
    }
    done += static_cast<std::size_t>(n);
  }
  // The pending signal must be taken before the old mask returns, or it would be delivered at that
  // moment. The zero timeout keeps this from waiting.
  if (broken) {
    const timespec now{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Starts `argv` for `notice` in a process group of its own, the notice's JSON on its
// standard input; the pid, or the reason it did not start.
std::optional<pid_t> start(const std::vector<std::string>& argv, const Notice& notice,
                           std::string& error) {
  if (argv.empty()) {
    error = "no program given";
    return std::nullopt;
  }
  // Inherited ORVANTA_ variables are left out, so that the program does not see a name twice or a
  // value from another notice.
  std::vector<std::string> env_text;
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::strncmp(*entry, "ORVANTA_", 8) != 0) env_text.emplace_back(*entry);
  for (std::string& line : command_environment(notice)) env_text.push_back(std::move(line));
  // These hold bare pointers into `argv` and `env_text`. Both must be complete by now and stay
  // unchanged until the spawn, as a growing vector would move its strings.
  std::vector<char*> args, env;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& line : env_text) env.push_back(const_cast<char*>(line.c_str()));
  env.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps the write end out of other programs started meanwhile, for instance by
  // test() on another thread; a stray copy would keep this program from ever seeing the end of its
  // input. The dup2 onto 0 is not closed on exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own group, so that a kill reaches what it started too; signals as a program expects
  // them, whatever this thread blocks.
  sigset_t none, pipe_signal;
  sigemptyset(&none);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Group 0 means a new group numbered like the child's own pid, which is what lets kill_child
  // address the group as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_signal);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno, hence strerror(failed) below.
  const int failed = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[0]);
  if (failed != 0) {
    ::close(pipe_fds[1]);
    error = std::strerror(failed);
    return std::nullopt;
  }
  ::fcntl(pipe_fds[1], F_SETFL, ::fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
  // The pipe no longer blocks, so a program that does not read cannot hold up this thread. Our
  // read end is closed already, so one that has ended shows up as EPIPE. Closing the write end
  // then marks the end of the input.
  write_quietly(pipe_fds[1], notice_json(notice).dump() + "\n");
  ::close(pipe_fds[1]);
  return pid;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// Whole seconds are shortened: 30000 ms reads "30 s", 1500 ms stays "1500 ms".
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// Kills the program's group and reaps it.
void kill_child(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // The pid stays reserved until it is reaped here, so the kills above cannot hit a newer process,
  // provided that the caller has not reaped it already.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace
#endif

// The thread starts inside the initialiser list, so the members that _loop() uses must be declared
// before thread_.
CommandSink::CommandSink(std::vector<std::string> argv, Log log, std::chrono::milliseconds timeout)
    : argv_(std::move(argv)), log_(std::move(log)), timeout_(timeout), thread_([this] {
        os::name_this_thread("event-command");
        _loop();
      }) {}

CommandSink::~CommandSink() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  // Waits for _loop() to end, which gives running programs up to STOP_GRACE before it kills them.
  if (thread_.joinable()) thread_.join();
}

// Never waits for a program. When the queue is full the new notice is dropped, not an old one;
// dropped_ keeps the total, while unsaid_ counts only those not yet logged. After quit_ a notice
// is ignored and not counted.
void CommandSink::send(const Notice& notice) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (quit_) return;
    if (waiting_.size() >= MAX_WAITING) {
      ++dropped_;
      ++unsaid_;
      return;
    }
    waiting_.push_back(notice);
  }
  wake_.notify_all();
}

std::size_t CommandSink::dropped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}

#ifdef _WIN32

TestAnswer CommandSink::test(const Notice&, int) { return {false, "not available on Windows"}; }

void CommandSink::_loop() {
  std::unique_lock<std::mutex> hold(mutex_);
  bool said = false;
  for (;;) {
    wake_.wait(hold, [this] { return quit_ || !waiting_.empty(); });
    if (quit_) return;
    waiting_.clear();
    if (!said && log_) {
      said = true;
      // The log is called without the mutex, so that it may take its time or call send() itself.
      hold.unlock();
      log_("Events: the command destination is not available on Windows");
      hold.lock();
    }
  }
}

#else

// The shorter of the two limits applies: 10 s for the sink and 3000 ms here give "killed after 3
// s". Only exit status 0 counts as success.
TestAnswer CommandSink::test(const Notice& notice, int timeout_ms) {
  std::string error;
  const std::optional<pid_t> pid = start(argv_, notice, error);
  if (!pid) return {false, "could not start: " + error};
  const auto limit = std::min(timeout_, std::chrono::milliseconds(timeout_ms));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      return {WIFEXITED(status) && WEXITSTATUS(status) == 0, status_text(status)};
    }
    if (done < 0 && errno != EINTR) return {false, "lost: " + std::string(std::strerror(errno))};
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_child(*pid);
      return {false, "killed after " + seconds_text(limit)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Each round takes work from the queue under the mutex, lets go of it to start, reap, kill and
// log, then takes it again to decide whether to end or wait. send() is therefore never held up by
// a slow spawn or log.
void CommandSink::_loop() {
  using std::chrono::steady_clock;
  // The sink's thread writes into the programs' pipes: a program that ended first must not
  // end the whole program with SIGPIPE.
  std::vector<Child> running;
  std::vector<std::string> said;  // log lines, written with mutex_ let go
  std::unique_lock<std::mutex> hold(mutex_);
  std::optional<steady_clock::time_point> stop_by;
  for (;;) {
    // stop_by is set only once, so the grace period runs from the first round that sees quit_.
    // Notices still queued are given up; programs already running get the grace.
    if (quit_ && !stop_by) {
      stop_by = steady_clock::now() + STOP_GRACE;
      if (!waiting_.empty()) {
        said.push_back("Events: " + std::to_string(waiting_.size()) +
                       " commands not run: the program ends");
        waiting_.clear();
      }
    }
    if (unsaid_ > 0) {
      said.push_back("Events: " + std::to_string(unsaid_) +
                     (unsaid_ == 1 ? " notice" : " notices") +
                     " dropped: " + std::to_string(MAX_RUNNING) + " commands run and " +
                     std::to_string(MAX_WAITING) + " wait already");
      unsaid_ = 0;
    }
    std::vector<Notice> to_start;
    // Those picked but not yet started count towards the limit too: with a limit of 4 and 3
    // running, one more is taken.
    while (running.size() + to_start.size() < MAX_RUNNING && !waiting_.empty()) {
      to_start.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    hold.unlock();
    for (const Notice& notice : to_start) {
      std::string error;
      if (const auto pid = start(argv_, notice, error))
        running.push_back({*pid, notice.event, steady_clock::now() + timeout_});
      else
        said.push_back("Events: command for " + notice.event + " could not start: " + error);
    }
    const auto now = steady_clock::now();
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      const pid_t done = ::waitpid(it->pid, &status, WNOHANG);
      // The exit is checked before the deadline, so a program that has already ended is not
      // reported as killed. ECHILD means there is nothing left to reap and no status to tell, so
      // the entry goes without a word.
      if (done == it->pid || (done < 0 && errno == ECHILD)) {
        if (done == it->pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
          said.push_back("Events: command for " + it->event + ": " + status_text(status));
        it = running.erase(it);
      } else if (now >= it->deadline || (stop_by && now >= *stop_by)) {
        kill_child(it->pid);
        said.push_back("Events: command for " + it->event + " killed after " +
                       (now >= it->deadline ? seconds_text(timeout_) : "the program ended"));
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    if (log_)
      for (const std::string& line : said) log_(line);
    said.clear();
    hold.lock();
    // Ends only when no program is left, so none stays behind unreaped.
    if (quit_ && running.empty()) break;
    // With nothing running, sleep until send() or the destructor wakes the thread; the condition
    // also catches what arrived while the mutex was free. A program's end notifies nobody, so
    // while some run they are looked at every 20 ms.
    if (running.empty() && !quit_)
      wake_.wait(hold, [this] { return quit_ || !waiting_.empty() || unsaid_ > 0; });
    else
      wake_.wait_for(hold, std::chrono::milliseconds(20));
  }
}

#endif

}  // namespace orvanta
