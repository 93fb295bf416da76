// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program's entry sequence, kept apart from main() so that tests can drive it.

#include <iosfwd>
#include <string>

#include "camera_manager/capture.h"

namespace orvanta {

// Creates the application (unless one exists), builds and shows the main window and runs the
// event loop. A failure on the way is reported (report_startup_failure) and gives 1.
int run_app(int& argc, char** argv, const CaptureFactory& factory, std::istream& in,
            std::ostream& out, std::ostream& err);

// Says on err what failed and where, prompts "Press Enter to exit" on out, waits for one
// line of in, and returns the exit status 1.
int report_startup_failure(const std::string& where, const std::string& what, std::istream& in,
                           std::ostream& out, std::ostream& err);

// Ctrl+C, SIGTERM and SIGHUP end the event loop the way closing the window does, so that
// every owner is destroyed and every open file finished. Does nothing where there are no
// POSIX signals.
void quit_on_termination_signals();

}  // namespace orvanta
