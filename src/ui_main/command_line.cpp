// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/command_line.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QStringList>

#include "theme/theme.h"

namespace orvanta {

// Turns the process's arguments and environment into a choice: end now with an exit status, or go
// on with a filled StartOptions. handle_command_line parses the arguments, refuses combinations
// that don't fit, copies the rest into the caller's options and, as its last step, may move the
// whole process into the folder named by desktop_working_folder. settings_place_here reads the
// current directory, so its answer depends on whether that move has happened. missing_display is a
// separate check that reads the environment and the raw arguments and shares no state with the
// parser. All of it runs without an application object; the help text makes a short-lived one when
// none exists.
std::string desktop_working_folder() {
  // Without an application object Qt still reads the XDG user folders from the environment.
  QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  // writableLocation returns an empty string when it cannot determine a place; without this
  // fallback the result would be a bare relative folder name that depends on the current
  // directory.
  if (videos.isEmpty()) videos = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  return (std::filesystem::path(videos.toStdString()) / APP_NAME).string();
}

// Hands over the places and a file test as plain values, so the search itself reads no process
// state for them. An unset variable and an empty one both arrive as "".
SettingsPlace settings_place_here() {
  const auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  std::error_code ec;
  // The error_code form does not throw when the current directory has been deleted or cannot be
  // read; `here` is then an empty path.
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return find_settings_place({here, env("XDG_CONFIG_HOME"), env("HOME"), desktop_working_folder(),
                              [](const std::filesystem::path& file) {
                                // An error while looking, such as a folder without access, counts
                                // as "no file". A directory with the settings file's name does not
                                // count either.
                                std::error_code failed;
                                return std::filesystem::is_regular_file(file, failed);
                              }});
}

namespace {

// The toolkit's own options (QGuiApplication's and QApplication's, and those of its X11
// platform), which the toolkit takes out of the arguments when it starts: they pass here.
const char kToolkitValueOptions[] =
    "platform platformpluginpath platformtheme plugin qmljsdebugger qwindowgeometry "
    "qwindowicon qwindowtitle session display geometry title name style stylesheet dialogs "
    "fontengine visual ncols cmap im inputstyle";
// These take no value. A name in the wrong list would misread its neighbours: a flag listed with
// the value options would swallow the next argument, and a value option listed here would leave
// its value as a stray positional argument.
const char kToolkitFlags[] = "reverse widgetcount nograb dograb sync testability";

std::string help_text(const QCommandLineParser& parser, int argc, char** argv) {
  // The help text names the program from the application's arguments. A core application
  // needs no display, unlike the widget application that starts later.
  int core_argc = argc;
  // Qt allows one application object at a time, so one is made only when none exists, and it is
  // gone again on return, leaving room for the real one. It keeps a reference to core_argc, which
  // is therefore declared first and outlives it, and the caller's argc stays untouched.
  std::optional<QCoreApplication> core;
  if (!QCoreApplication::instance()) core.emplace(core_argc, argv);
  return parser.helpText().toStdString();
}

}  // namespace

std::string missing_display(int argc, char** argv) {
#if defined(__unix__) && !defined(__APPLE__)
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value;
  };
  // QT_QPA_PLATFORM alone is enough, since a platform such as offscreen needs no display.
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return {};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // rfind with position 0 is a prefix test. The "=" belongs to the prefix, so "-platformtheme=x"
    // does not pass for a platform choice.
    if (arg == "-platform" || arg == "--platform" || arg.rfind("-platform=", 0) == 0 ||
        arg.rfind("--platform=", 0) == 0)
      return {};
  }
  return "No display here (DISPLAY and WAYLAND_DISPLAY are not set), so the window cannot "
         "open.\nStart Orvanta from a desktop session, or without one:\n"
         "  orvanta --headless --record   records every camera without a window\n";
#else
  (void)argc;
  (void)argv;
  return {};
#endif
}

// The checks run in a fixed order and the first that applies decides: "--help --bogus" prints the
// help and returns 0, because help is answered before unknown options are looked at. They run in
// full even when `start` is null. Since `start` is filled before the working folder is entered, a
// caller must look at the returned status before using the options.
std::optional<int> handle_command_line(int argc, char** argv, std::ostream& out, std::ostream& err,
                                       StartOptions* start) {
  QStringList arguments;
  // The program name at index 0 stays in the list, because parse() skips the first entry.
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Watch and record the local cameras of this computer. The settings are in "
      "settings.json in the working directory if there is one, else in "
      "$XDG_CONFIG_HOME/orvanta/settings.json (~/.config/orvanta/settings.json); "
      "recordings go to recordings/ beside a working directory's settings.json, else to "
      "~/Videos/Orvanta/recordings (the videos folder's Orvanta), unless the settings name "
      "another folder. Qt's own options (-platform, -style, ...) are passed to Qt.");
  // Qt's own options are single-dash words (-platform, -reverse): they must not read as
  // bundles of short options, or -reverse would ask for the version.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  const QCommandLineOption in_videos(
      "in-videos-folder",
      "Work in the Orvanta folder of your videos folder (made if missing), so that a "
      "settings.json there is used; the desktop menu, the start at login and the service "
      "start the program this way.");
  const QCommandLineOption record(
      "record",
      "Start recording as soon as the cameras are found. With --headless or --minimized (the "
      "service, the start at login) it records until stopped, in continuous sessions of at "
      "most the session limit each, whatever \"Record continuously\" says; alone, the "
      "session limit ends it as the button's recording.");
  const QCommandLineOption minimized("minimized", "Start with the window minimized.");
  const QCommandLineOption headless(
      "headless",
      "Run without a window or a display, logging to standard error; with --record, record "
      "until SIGTERM, SIGINT or SIGHUP.");
  // No value name is given, so the option itself takes no value; START, END and OUTDIR arrive as
  // positional arguments and are counted further down.
  const QCommandLineOption export_range(
      "export",
      "Export START to END (local times, 2026-12-15T10:00:10.250, or with an offset from "
      "UTC: 2026-12-15T09:00Z, 2026-12-15T10:00+01:00) of the recordings into OUTDIR, one MP4 "
      "per camera in H.264 (which browsers and phones play), print the files' paths and exit; "
      "no display needed.");
  const QCommandLineOption cameras("cameras", "With --export: only these cameras (0,2).", "list");
  const QCommandLineOption mosaic("mosaic",
                                  "With --export: one MP4 of the cameras side by side instead.");
  const QCommandLineOption copy(
      "copy",
      "With --export: each camera's frames as recorded (exact copy, MPEG-4 Part 2, which "
      "browsers and phones do not play) instead of H.264.");
  const QCommandLineOption activity(
      "activity",
      "Print the stretches of activity in the recordings, between FROM and TO if given "
      "(local time, as 2026-12-15T10:00:10.250 or 2026-12-15T10:00, or with an offset as "
      "--export takes them): one line each with the camera, start and end (local time with "
      "its offset) and peak score, separated by tabs; then exit.");
  const QCommandLineOption timing(
      "timing",
      "Print how each camera kept time in the recordings, between FROM and TO if given (as "
      "--activity takes them): frames expected and recorded, dropped and repeated, the mean "
      "and worst interval between frames, and the offset of its frames from camera 0's at the "
      "start and at the end; then exit.");
  const QCommandLineOption json("json", "With --timing: the report as JSON.");
  const QCommandLineOption flashes(
      "flashes",
      "With --timing: instead of the report, list the frames where a camera's picture "
      "brightens suddenly over most of its area (a flash or an LED in view of every camera), "
      "each with its camera, file and slot, when it was taken and its offset from camera 0's "
      "flash nearest in time, to check the cameras against each other with a real event.");
  const QCommandLineOption events_test(
      "events-test",
      "Send one test event to every destination of events the settings set (the command, "
      "the web hook, MQTT), print what each answered and exit: 0 when every one took it, 1 "
      "otherwise (or when none is set).");
  parser.addOptions({help, version, in_videos, record, minimized, headless, export_range, cameras,
                     mosaic, copy, activity, timing, json, flashes, events_test});
  // The toolkit's options are known here too, hidden from the help, so that their values are
  // not taken for our arguments and anything else can be refused.
  for (const QString& name : QString(kToolkitValueOptions).split(' ')) {
    // The value name is what makes the option take a value: in "-style fusion", "fusion" goes with
    // the option instead of being refused as an unexpected argument.
    QCommandLineOption option(name, QString(), "value");
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const QString& name : QString(kToolkitFlags).split(' ')) {
    QCommandLineOption option(name, QString());
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  // parse() only records what it found, whereas process() would print messages and end the program
  // itself. Exit statuses and output streams thus stay with this function.
  parser.parse(arguments);
  const auto refuse = [&](const std::string& reason) {
    err << reason << "\n\n" << help_text(parser, argc, argv);
    return 2;
  };

  if (parser.isSet(help)) {
    out << help_text(parser, argc, argv);
    return 0;
  }
  if (parser.isSet(version)) {
    out << "orvanta " << ORVANTA_VERSION << "\n";
    return 0;
  }
  if (parser.isSet(export_range) && parser.isSet(activity)) {
    err << "--export and --activity cannot be used together\n";
    return 1;
  }
  if (parser.isSet(timing) && (parser.isSet(export_range) || parser.isSet(activity))) {
    err << "--timing cannot be used together with --export or --activity\n";
    return 1;
  }
  if (!parser.unknownOptionNames().isEmpty()) {
    // As typed: one dash or two.
    const QString name = parser.unknownOptionNames().first();
    // For "-bogus=1" the parser reports "bogus"; the loop finds the argument starting with
    // "-bogus=" and the message names "-bogus". Without such a match it stays "--bogus".
    QString typed = "--" + name;
    for (const QString& argument : arguments)
      if (argument == "-" + name || argument.startsWith("-" + name + "=")) typed = "-" + name;
    return refuse("Unknown option: " + typed.toStdString());
  }
  if (!parser.isSet(export_range)) {
    // Pointers avoid copying the options into the list. The first one set, in this order, is the
    // one named in the message.
    for (const QCommandLineOption* option : {&cameras, &mosaic, &copy})
      if (parser.isSet(*option))
        return refuse("--" + option->names().first().toStdString() + " goes with --export");
  }
  if (parser.isSet(json) && !parser.isSet(timing)) return refuse("--json goes with --timing");
  if (parser.isSet(flashes) && !parser.isSet(timing)) return refuse("--flashes goes with --timing");
  // Only these three commands take positional arguments, so a forgotten dash, as in "orvanta
  // record", is refused instead of silently starting without recording.
  if (!parser.isSet(export_range) && !parser.isSet(activity) && !parser.isSet(timing) &&
      !parser.positionalArguments().isEmpty())
    return refuse("Unexpected argument: " + parser.positionalArguments().first().toStdString());
  if (parser.isSet(copy) && parser.isSet(mosaic))
    return refuse("--copy goes with one file per camera: the mosaic is always encoded");
  // Leaving the option out is fine; giving it a blank list is refused rather than being read as
  // every camera.
  if (parser.isSet(cameras) && parser.value(cameras).trimmed().isEmpty())
    return refuse(
        "--cameras takes a list of cameras, for example --cameras 0,2 (without it "
        "every camera is exported)");
  if (parser.isSet(export_range)) {
    const QStringList places = parser.positionalArguments();
    if (places.size() != 3) {
      err << "--export takes START END OUTDIR, for example --export 2026-12-15T10:00 "
             "2026-12-15T10:05 exports\n";
      return 1;
    }
    if (start) {
      ExportCommand command;
      command.start = places[0].toStdString();
      command.end = places[1].toStdString();
      // The folder as the user means it, before --in-videos-folder moves the working folder.
      std::error_code ec;
      // A relative folder is resolved against the directory the user started in: from /data,
      // "a/../out" becomes "/data/out". This has to come before the current_path call below. If
      // resolving fails, the text is kept as typed.
      const std::filesystem::path out_dir = std::filesystem::absolute(places[2].toStdString(), ec);
      command.out_dir = ec ? places[2].toStdString() : out_dir.lexically_normal().string();
      command.cameras = parser.value(cameras).toStdString();
      command.mosaic = parser.isSet(mosaic);
      command.as_recorded = parser.isSet(copy);
      // The optional holding a value is itself the sign that an export was asked for.
      start->export_range = command;
    }
  }
  if (start) {
    start->record = parser.isSet(record);
    start->minimized = parser.isSet(minimized);
    start->headless = parser.isSet(headless);
    start->activity = parser.isSet(activity);
    start->events_test = parser.isSet(events_test);
    // The positional arguments belong to whichever command was given. The clash checks above
    // ensure that --activity, --timing and --export never claim the same ones.
    if (start->activity)
      for (const QString& argument : parser.positionalArguments())
        start->activity_range.push_back(argument.toStdString());
    start->timing = parser.isSet(timing);
    start->json = parser.isSet(json);
    start->flashes = parser.isSet(flashes);
    if (start->timing)
      for (const QString& argument : parser.positionalArguments())
        start->timing_range.push_back(argument.toStdString());
  }
  // Comes after every refusal, so a mistaken command line neither creates a folder nor moves the
  // process.
  if (parser.isSet(in_videos)) {
    const std::string folder = desktop_working_folder();
    std::error_code ec;
    // An existing folder is no error: the call then returns false but leaves ec clear, which is
    // why ec is tested and not the result.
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
