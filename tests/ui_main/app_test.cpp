// SPDX-License-Identifier: GPL-2.0-or-later
#include <csignal>
#include <sstream>

#include <QApplication>
#include <QTimer>

#include "ui_fixture.h"
#include "ui_main/app.h"

namespace orvanta {
namespace {

// Checks how the program fails at startup and how it ends on termination signals. Streams are
// passed in, so the tests supply the Enter key and read back the report, the prompt and the exit
// code. The input holds two lines, and the second must still be there afterwards: the prompt
// consumes exactly one.
TEST(StartupFailure, ReportGoesToStandardErrorThenThePromptWaitsForALine) {
  std::istringstream in("\nnext line\n");
  std::ostringstream out, err;
  EXPECT_EQ(report_startup_failure("building the main window", "boom", in, out, err), 1);
  EXPECT_NE(err.str().find("building the main window"), std::string::npos);
  EXPECT_NE(err.str().find("boom"), std::string::npos);
  EXPECT_EQ(out.str(), "Press Enter to exit");
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "next line");
}

class RunApp : public test::UiTest {};

TEST_F(RunApp, ACameraBackendThatFailsOutrightIsAStartupFailure) {
  // The return type is spelled out because a body that only throws would otherwise deduce void.
  const CaptureFactory broken = [](int, CaptureBackend) -> std::unique_ptr<Capture> {
    throw std::runtime_error("capture library exploded");
  };
  int argc = 1;
  char name[] = "orvanta";
  char* argv[] = {name, nullptr};
  std::istringstream in("\n");
  std::ostringstream out, err;
  EXPECT_EQ(run_app(argc, argv, broken, in, out, err), 1);
  EXPECT_NE(err.str().find("capture library exploded"), std::string::npos);
  EXPECT_NE(err.str().find("main window"), std::string::npos);
  EXPECT_EQ(out.str(), "Press Enter to exit");
#if defined(__unix__)
  // With no event loop left to end, Ctrl+C and SIGTERM at the prompt must work as usual.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // With a null new action, sigaction only reads the current handler and changes nothing.
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "signal " << sig;
  }
#endif
}

#if defined(__unix__)
TEST(TerminationSignals, EndTheEventLoopInsteadOfKillingTheProcess) {
  quit_on_termination_signals();
  // The handlers are installed once, yet each signal must end a fresh run of the loop, so they
  // have to survive earlier deliveries.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    bool timed_out = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timed_out] {
      timed_out = true;
      QCoreApplication::quit();
    });
    // Ends the loop after 5 s if the signal does not, so a failure is reported instead of hanging.
    guard.start(5000);
    // Raised from inside the running loop, as a quit requested before exec() would have no effect.
    QTimer::singleShot(0, [sig] { std::raise(sig); });
    QApplication::exec();
    guard.stop();
    EXPECT_FALSE(timed_out) << "signal " << sig;
  }
}
#endif

}  // namespace
}  // namespace orvanta
