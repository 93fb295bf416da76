#include "ui_main/command_line.h"

#include <filesystem>
#include <system_error>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QStringList>

#include "theme/theme.h"

namespace orvanta {

std::string desktop_working_folder() {
  // Without an application object Qt still reads the XDG user folders from the environment.
  QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (videos.isEmpty()) videos = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  return (std::filesystem::path(videos.toStdString()) / APP_NAME).string();
}

std::optional<int> handle_command_line(int argc, char** argv, std::ostream& out, std::ostream& err,
                                       StartOptions* start) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Watch and record the local cameras of this computer. Keeps settings.json and "
      "recordings/ in the working directory. Other arguments are passed to Qt.");
  // Qt's own options are single-dash words (-platform, -reverse): they must not read as
  // bundles of short options, or -reverse would ask for the version.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  const QCommandLineOption in_videos(
      "in-videos-folder",
      "Work in the Orvanta folder of your videos folder (made if missing); the desktop "
      "menu starts the program this way.");
  const QCommandLineOption record("record", "Start recording as soon as the cameras are found.");
  const QCommandLineOption minimized("minimized", "Start with the window minimized.");
  const QCommandLineOption headless(
      "headless",
      "Run without a window or a display, logging to standard error; with --record, record "
      "until SIGTERM, SIGINT or SIGHUP.");
  const QCommandLineOption activity(
      "activity",
      "Print the stretches of activity in the recordings, between FROM and TO if given "
      "(local time, as 2026-12-15T10:00:10.250 or 2026-12-15T10:00): one line each with the "
      "camera, start, end and peak score, separated by tabs; then exit.");
  parser.addOptions({help, version, in_videos, record, minimized, headless, activity});
  // Unknown options belong to the toolkit; only ours are acted on here.
  parser.parse(arguments);

  if (parser.isSet(help)) {
    // The help text names the program from the application's arguments. A core application
    // needs no display, unlike the widget application that starts later.
    int core_argc = argc;
    std::optional<QCoreApplication> core;
    if (!QCoreApplication::instance()) core.emplace(core_argc, argv);
    out << parser.helpText().toStdString();
    return 0;
  }
  if (parser.isSet(version)) {
    out << "orvanta " << ORVANTA_VERSION << "\n";
    return 0;
  }
  if (start) {
    start->record = parser.isSet(record);
    start->minimized = parser.isSet(minimized);
    start->headless = parser.isSet(headless);
    start->activity = parser.isSet(activity);
    if (start->activity)
      for (const QString& argument : parser.positionalArguments())
        start->activity_range.push_back(argument.toStdString());
  }
  if (parser.isSet(in_videos)) {
    const std::string folder = desktop_working_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) std::filesystem::current_path(folder, ec);
    if (ec) {
      err << "Cannot work in " << folder << ": " << ec.message() << "\n";
      return 1;
    }
  }
  return std::nullopt;
}

}  // namespace orvanta
