// SPDX-License-Identifier: GPL-2.0-or-later
// A task hands its result over once, on a thread of its own; its destructor stops the work,
// waits for it, and drops what it returns after the stop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#ifdef __linux__
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/background_task.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundTask, HandsTheResultOverOnceOnANamedLowThreadOfItsOwn) {
  std::mutex mutex;
  std::condition_variable delivered;
  int calls = 0;
  int result = 0;
  std::thread::id done_on;
  std::thread::id work_on;
  std::string name;
  int niceness = 0;
  {
    // The callbacks write to locals by reference, so those are declared outside this scope and
    // outlive the task. Leaving the scope runs the destructor, which makes the unlocked reads
    // below it come after the work.
    BackgroundTask<int> task(
        "task-test",
        [&](const std::atomic<bool>&) {
          work_on = std::this_thread::get_id();
#ifdef __linux__
          // Linux thread names take at most 16 bytes with the terminating null; "task-test" needs
          // 10.
          char own[16] = {};
          pthread_getname_np(pthread_self(), own, sizeof own);
          name = own;
          niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
#endif
          return 42;
        },
        [&](int value) {
          std::lock_guard<std::mutex> hold(mutex);
          ++calls;
          result = value;
          done_on = std::this_thread::get_id();
          delivered.notify_all();
        },
        19);
    // Declared after the task, so it is destroyed first: the mutex is free again before the
    // destructor waits, even when the assertion returns early. Otherwise a callback waiting for
    // the mutex could deadlock with it.
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(delivered.wait_for(hold, 10s, [&] { return calls > 0; })) << "nothing came";
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result, 42);
  EXPECT_NE(done_on, std::this_thread::get_id());
  EXPECT_EQ(done_on, work_on);
#ifdef __linux__
  EXPECT_EQ(name, "task-test");
  // A test already at niceness 19 would pass that on to new threads, so the check would prove
  // nothing.
  if (getpriority(PRIO_PROCESS, 0) < 19) {
    EXPECT_EQ(niceness, 19);
  }
#endif
}

TEST(BackgroundTask, DestructorStopsTheWorkWaitsForItAndDropsItsResult) {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  std::atomic<int> delivered{0};
  {
    BackgroundTask<int> task(
        "task-test",
        [&](const std::atomic<bool>& abort) {
          started.set_value();
          while (!abort) std::this_thread::sleep_for(1ms);
          // Still at work after the stop: the destructor must wait for this.
          std::this_thread::sleep_for(50ms);
          finished = true;
          return 1;
        },
        [&](int) { ++delivered; });
    // Without this wait the stop could come before the work has begun, and the loop and its 50 ms
    // tail would go untested.
    started.get_future().wait();
  }
  EXPECT_TRUE(finished) << "the destructor returned before the work ended";
  EXPECT_EQ(delivered, 0) << "a result came after the stop";
}

}  // namespace
}  // namespace orvanta
