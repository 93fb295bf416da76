// SPDX-License-Identifier: GPL-2.0-or-later
// A thread that lowers its priority lowers its own alone: the finaliser and the repair pass
// must not take the window's and the cameras' threads down with them.

#include <thread>

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/os.h"

namespace orvanta {
namespace {

#ifdef __linux__
int own_niceness() { return getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }
#endif

TEST(ThreadPriority, LoweringTakesTheCallingThreadDownAndNoOther) {
#ifndef __linux__
  GTEST_SKIP() << "nice values per thread are Linux's";
#else
  const int before = own_niceness();
  if (before >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
  int lowered = before;
  std::thread worker([&] {
    os::lower_this_thread_priority(19);
    lowered = own_niceness();
  });
  worker.join();
  EXPECT_EQ(lowered, 19);
  EXPECT_EQ(own_niceness(), before);
#endif
}

}  // namespace
}  // namespace orvanta
