#include "ui_main/app.h"

#include <exception>
#include <istream>
#include <memory>
#include <ostream>
#include <typeinfo>

#include <QApplication>

#include "ui_main/main_window.h"

#if defined(__unix__) || defined(__APPLE__)
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#define ORVANTA_POSIX_SIGNALS 1
#endif

namespace orvanta {

int report_startup_failure(const std::string& where, const std::string& what, std::istream& in,
                           std::ostream& out, std::ostream& err) {
  err << APP_NAME << " could not start: failure while " << where << ": " << what << std::endl;
  out << "Press Enter to exit" << std::flush;
  std::string line;
  std::getline(in, line);
  return 1;
}

namespace {

// A failure text with its type, which is as close to "where" as a C++ exception gets.
std::string describe(const std::exception& e) {
  return std::string(e.what()) + " (" + typeid(e).name() + ")";
}

#ifdef ORVANTA_POSIX_SIGNALS
int signal_pipe[2] = {-1, -1};

extern "C" void on_termination_signal(int) {
  // Only async-signal-safe work here: wake the event loop, which does the rest.
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(signal_pipe[1], &byte, 1);
}
#endif

}  // namespace

void quit_on_termination_signals() {
#ifdef ORVANTA_POSIX_SIGNALS
  if (signal_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char byte;
    [[maybe_unused]] ssize_t got = ::read(signal_pipe[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
#endif
}

int run_app(int& argc, char** argv, const CaptureFactory& factory, std::istream& in,
            std::ostream& out, std::ostream& err) {
  std::string stage = "creating the application";
  try {
    std::unique_ptr<QApplication> own_app;
    if (!QApplication::instance()) own_app = std::make_unique<QApplication>(argc, argv);
    quit_on_termination_signals();
    stage = "building the main window";
    MainWindow window(factory);
    stage = "showing the main window";
    window.show();
    stage = "running";
    return QApplication::exec();
  } catch (const std::exception& e) {
    return report_startup_failure(stage, describe(e), in, out, err);
  } catch (...) {
    return report_startup_failure(stage, "unknown failure", in, out, err);
  }
}

}  // namespace orvanta
