// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// OpenCV spreads some calls (colour conversions, resizing, filters) over a thread pool of its
// own, one worker per core, shared by every thread of the process. Orvanta already gives
// each camera a capture thread and an encoder thread, and recording comes first: a pool that
// splits one camera's frame over every core only takes those cores from the encoders, and
// adds a worker per core that lives as long as the process. So every OpenCV call runs on the
// thread that makes it.

namespace orvanta {

// Turns OpenCV's thread pool off for the whole process, before any worker of it starts.
// Called at the start of main() (the program's and the tests'); any thread may call it, any
// number of times.
void run_opencv_on_callers_thread();

}  // namespace orvanta
