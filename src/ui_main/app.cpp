// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/app.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <istream>
#include <memory>
#include <ostream>
#include <typeinfo>

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include "camera_manager/caption.h"
#include "export/export_command.h"
#include "headless/activity_command.h"
#include "headless/headless.h"
#include "headless/timing_command.h"
#include "headless/timing_flashes.h"
#include "media/opencv_threads.h"
#include "notify/notice_sinks.h"
#include "settings_manager/app_settings.h"
#include "theme/theme.h"
#include "ui_main/command_line.h"
#include "ui_main/main_window.h"
#include "ui_main/tray_icon.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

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
  // Only async-signal-safe work here: wake the event loop, which does the rest. The pipe
  // does not block, so a flood of signals cannot hang the handler.
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(signal_pipe[1], &byte, 1);
}
#endif

// Without an event loop to end, Ctrl+C at the failure prompt must end the process again.
void restore_default_signals() {
#ifdef ORVANTA_POSIX_SIGNALS
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
#endif
}

// While the program starts, the toolkit reports what it cannot survive (no display, no
// platform plugin) as a fatal message rather than an exception; it gets the same report.
struct StartupReport {
  QtMessageHandler previous = nullptr;
  const std::string* stage = nullptr;
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};
StartupReport startup_report;

void on_startup_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (startup_report.previous) startup_report.previous(type, context, message);
    return;
  }
  restore_default_signals();
  // The toolkit aborts once a handler returns from a fatal message, so this one never does.
  std::_Exit(report_startup_failure(*startup_report.stage, message.toStdString(),
                                    *startup_report.in, *startup_report.out, *startup_report.err));
}

}  // namespace

void quit_on_termination_signals() {
#ifdef ORVANTA_POSIX_SIGNALS
  if (signal_pipe[0] < 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return;
    for (int fd : signal_pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
      char byte;
      while (::read(signal_pipe[0], &byte, 1) > 0) {
      }
      QCoreApplication::quit();
    });
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
#endif
}

namespace {

// --headless: the cameras recorded by a HeadlessRecorder, looked at four times a second,
// until a termination signal ends the event loop; every file is finished on the way out.
int run_headless(int& argc, char** argv, const CaptureFactory& factory, bool record,
                 const SettingsPlace& place, std::ostream& err) {
  // Captions outside ASCII are drawn with the toolkit's fonts, which the offscreen platform
  // offers without any display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  quit_on_termination_signals();
  caption_font();
  std::unique_ptr<HeadlessRecorder> recorder;
  try {
    recorder = std::make_unique<HeadlessRecorder>(factory, err, system_clock(), place);
  } catch (const std::exception& e) {
    err << APP_NAME << ": camera scan failed: " << describe(e) << std::endl;
    return 1;
  }
  // Nobody is there to start the next session: it records until it is stopped.
  if (record)
    recorder->start_recording(/*until_stopped=*/true);
  else
    err << APP_NAME << ": not recording: start with --record to record" << std::endl;
  QTimer looks;
  QObject::connect(&looks, &QTimer::timeout, [&recorder] { recorder->poll(); });
  looks.start(250);
  const int status = QGuiApplication::exec();
  err << APP_NAME << ": stopping" << std::endl;
  recorder.reset();
  err << APP_NAME << ": stopped, every file finished" << std::endl;
  return status;
}

// --export: no window and no display, in the recordings folder the settings name. SIGINT,
// SIGTERM and SIGHUP end it with no file of its own left behind.
std::atomic<bool> export_stopped{false};
#ifdef ORVANTA_POSIX_SIGNALS
extern "C" void on_export_signal(int) { export_stopped = true; }
#endif

int run_export(int& argc, char** argv, ExportCommand command, const SettingsPlace& place,
               std::ostream& out, std::ostream& err) {
  const AppSettings settings = load_app_settings(place);
  command.recordings_dir = settings.save_path;
  set_hershey_captions(settings.hershey_captions);
  // The mosaic's captions outside ASCII are drawn with the toolkit's fonts, which the
  // offscreen platform offers without any display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
#ifdef ORVANTA_POSIX_SIGNALS
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_export_signal);
#endif
  return run_export_command(command, out, err, &export_stopped);
}

// --events-test: one test notice to every destination, and what each answered.
int run_events_test(const SettingsPlace& place, std::ostream& out, std::ostream& err) {
  const AppSettings settings = load_app_settings(place);
  const auto log = [&err](const std::string& line) {
    err << APP_NAME << ": " << line << std::endl;
  };
  const std::vector<std::unique_ptr<NoticeSink>> sinks = make_notice_sinks(settings, log);
  if (sinks.empty()) {
    err << "No destination of events is set (\"event_command\", \"event_webhook\", "
           "\"mqtt_url\" in "
        << settings.place.file.string() << ")" << std::endl;
    return 1;
  }
  const Notice notice = test_notice(station_name(settings));
  bool all = true;
  for (const auto& sink : sinks) {
    const TestAnswer answer = sink->test(notice, 30000);
    out << sink->name() << ": " << answer.text << std::endl;
    all = all && answer.taken;
  }
  return all ? 0 : 1;
}

}  // namespace

int run_app(int& argc, char** argv, const CaptureFactory& factory, std::istream& in,
            std::ostream& out, std::ostream& err) {
  run_opencv_on_callers_thread();
  StartOptions start;
  if (const auto done = handle_command_line(argc, argv, out, err, &start)) return *done;
  // One place for the settings and the recordings, whichever way the program starts.
  const SettingsPlace place = settings_place_here();
  if (start.activity) return run_activity_command(start.activity_range, out, err, place);
  if (start.timing && start.flashes)
    return run_flashes_command(start.timing_range, start.json, out, err, place);
  if (start.timing) return run_timing_command(start.timing_range, start.json, out, err, place);
  if (start.events_test) return run_events_test(place, out, err);
  if (start.headless) return run_headless(argc, argv, factory, start.record, place, err);
  if (start.export_range) return run_export(argc, argv, *start.export_range, place, out, err);
  if (const std::string why = missing_display(argc, argv); !why.empty()) {
    err << why;
    return 1;
  }

  std::string stage = "creating the application";
  startup_report = StartupReport{nullptr, &stage, &in, &out, &err};
  startup_report.previous = qInstallMessageHandler(on_startup_message);
  const auto startup_failed = [&](const std::string& what) {
    qInstallMessageHandler(startup_report.previous);
    restore_default_signals();
    return report_startup_failure(stage, what, in, out, err);
  };

  std::unique_ptr<QApplication> own_app;
  std::unique_ptr<MainWindow> window;
  std::string search_failure;  // the window's first search for cameras failed
  try {
    if (!QApplication::instance()) own_app = std::make_unique<QApplication>(argc, argv);
    quit_on_termination_signals();
    stage = "building the main window";
    window = std::make_unique<MainWindow>(factory, system_clock(), nullptr, place);
    // Minimized (the start at login) nobody may be there to start the next session.
    if (start.record) window->record_when_found(/*until_stopped=*/start.minimized);
    // The window looks for cameras behind the event loop; a capture library that fails
    // there fails the start all the same.
    QObject::connect(window.get(), &MainWindow::startup_search_failed, window.get(),
                     [&search_failure](const QString& what) {
                       search_failure = what.toStdString();
                       QCoreApplication::exit(1);
                     });
    stage = "showing the main window";
    // The tray's icon tells whether it records; with one, --minimized starts there, the
    // window hidden until its menu opens it.
    auto* tray = new TrayIcon(window.get());
    if (start.minimized && tray->shown())
      window->hide();
    else if (start.minimized)
      window->showMinimized();
    else
      window->show();
  } catch (const std::exception& e) {
    return startup_failed(describe(e));
  } catch (...) {
    return startup_failed("unknown failure");
  }
  qInstallMessageHandler(startup_report.previous);

  try {
    const int status = QApplication::exec();
    // Ended by a signal or the tray's Quit, the window was never closed: its place is kept
    // here (once more is a no-op when it was).
    window->keep_place();
    if (search_failure.empty()) return status;
    window.reset();
    stage = "building the main window";
    return startup_failed(search_failure);
  } catch (const std::exception& e) {
    // Past start-up there is nobody to answer a prompt: say what happened and end, which
    // still destroys the window and so finishes every recording on the way out.
    err << APP_NAME << " stopped after an unexpected failure: " << describe(e) << std::endl;
    return 1;
  }
}

}  // namespace orvanta
