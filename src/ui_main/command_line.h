// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The few options the program answers itself; every other argument is left for the toolkit
// (-platform, -style, ...). Works before any application object exists, so --help and
// --version need no display.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "export/export_command.h"
#include "settings_manager/app_settings.h"

namespace orvanta {

// The "Orvanta" folder inside the user's videos folder (XDG_VIDEOS_DIR, else ~/Videos): the
// working directory of --in-videos-folder, and where recordings go by default.
std::string desktop_working_folder();

// Where this start keeps its settings: find_settings_place with this process's environment
// and working directory. Asked after handle_command_line, which may move the working directory.
SettingsPlace settings_place_here();

// How the program starts, as the command line asks.
struct StartOptions {
  bool record = false;     // --record: records once the cameras are found
  bool minimized = false;  // --minimized: the window starts minimized
  bool headless = false;   // --headless: no window, no display; events on standard error
  // --export START END OUTDIR [--cameras 0,2] [--mosaic]: exports, prints the files and
  // ends; no window, no display. The recordings folder is left for the caller to fill in.
  std::optional<ExportCommand> export_range;
  // --activity [FROM [TO]]: prints the recordings' activity and ends
  bool activity = false;
  std::vector<std::string> activity_range;
  // --timing [FROM [TO]] [--json]: prints how each camera kept time and ends
  bool timing = false;
  std::vector<std::string> timing_range;
  bool json = false;
  // --timing --flashes [FROM [TO]] [--json]: prints the frames where each camera's picture
  // brightens suddenly, against camera 0's, and ends
  bool flashes = false;
  // --events-test: sends one test event to every destination set, prints what each answered
  // and ends
  bool events_test = false;
};

// Acts on --help, --version and --in-videos-folder, and fills `start` (when given) from
// --record, --minimized, --headless, --export, --activity and --timing. Returns the exit status
// when the program should end here (help or version printed on out: 0; the videos folder could not
// be made or entered, or --export without its three arguments: 1, with the reason on err; an option
// that is neither ours nor the toolkit's, an argument nothing takes, or an option without the one
// it goes with: 2, with the reason and the usage on err), nothing when it should go on and start.
std::optional<int> handle_command_line(int argc, char** argv, std::ostream& out, std::ostream& err,
                                       StartOptions* start = nullptr);

// Why the window cannot open, said before the toolkit tries (which would only say that
// reinstalling might help): on Linux and the other Unix desktops but macOS, no display to open
// it on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset, and no -platform argument), with
// what works without one. Empty when there may be a display.
std::string missing_display(int argc, char** argv);

}  // namespace orvanta
