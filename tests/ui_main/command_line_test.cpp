// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QString>

#include "support/temp_dir.h"
#include "ui_main/command_line.h"

namespace orvanta {
namespace {

// Feeds argument lists to the command line code and checks what comes back: an exit status, the
// text on two streams, and the options for the start. An absent status means the program goes on
// to start, 0 that it has printed what was asked, and 1 or 2 that it refused. Most tests go
// through run(), while the display test calls missing_display with its own argument array. Working
// directory and environment belong to the whole process, so the tests that change them put them
// back.
struct Outcome {
  std::optional<int> status;
  std::string out, err;
  StartOptions start;
};

// Lays the arguments out as main() receives them: the program's name first, then writable
// pointers, then a null that is not counted. The pointers lead into the strings of `args`, so that
// vector must not change once they are taken. Both streams are captured, so nothing reaches the
// terminal.
Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "orvanta");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  StartOptions start;
  const auto status =
      handle_command_line(static_cast<int>(args.size()), argv.data(), out, err, &start);
  return {status, out.str(), err.str(), start};
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithoutAnApplication) {
  for (const char* flag : {"--version", "-v"}) {
    const Outcome o = run({flag});
    EXPECT_EQ(o.status, 0) << flag;
    // Compared whole, so anything printed besides the one line would fail.
    EXPECT_EQ(o.out, std::string("orvanta ") + ORVANTA_VERSION + "\n") << flag;
  }
  for (const char* flag : {"--help", "-h"}) {
    const Outcome o = run({flag});
    EXPECT_EQ(o.status, 0) << flag;
    EXPECT_NE(o.out.find("--version"), std::string::npos) << flag;
    EXPECT_NE(o.out.find("--in-videos-folder"), std::string::npos) << flag;
    // Where the settings and the recordings are, as find_settings_place decides (QCommandLineParser
    // wraps lines).
    QString said = QString::fromStdString(o.out).simplified();
    // simplified() turns each run of whitespace, line breaks included, into one space, so the
    // sentence is found wherever the help text was wrapped.
    EXPECT_TRUE(
        said.contains("settings.json in the working directory if there is one, else in "
                      "$XDG_CONFIG_HOME/orvanta/settings.json"))
        << o.out;
    EXPECT_TRUE(said.contains("~/Videos/Orvanta/recordings")) << o.out;
  }
}

TEST(CommandLine, ToolkitArgumentsAreLeftForTheToolkit) {
  // -reverse holds a 'v' and -platform an 'h'-less word: neither may be read as our flags.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{},
        {"-reverse"},
        {"-platform", "offscreen"},
        {"--platform", "offscreen", "--record"},
        {"-style=fusion"},
        {"-geometry", "800x600", "-display", ":1", "-widgetcount"}}) {
    // The words after -platform, -geometry and -display are values of those options, so
    // "offscreen" must not be refused the way "stray" after --record is in the next test. One row
    // mixes in --record, which must not disturb this.
    const Outcome o = run(args);
    EXPECT_FALSE(o.status.has_value()) << (args.empty() ? "" : args[0]) << ": " << o.err;
    EXPECT_EQ(o.out, "");
  }
}

// What is neither ours nor the toolkit's, or misses the option it goes with, is refused with
// the reason and the usage, before anything starts.
TEST(CommandLine, WhatNothingTakesIsRefusedWithTheUsage) {
  // Unknown options are named whole and as typed, so -bogus is not cut down to its first letter. A
  // list of cameras made of a single space counts as no list, just like an empty one.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--bogus"}, "Unknown option: --bogus"},
      {{"-bogus"}, "Unknown option: -bogus"},
      {{"--record", "-x"}, "Unknown option: -x"},
      {{"--record", "stray"}, "Unexpected argument: stray"},
      {{"--mosaic"}, "--mosaic goes with --export"},
      {{"--cameras", "0,2"}, "--cameras goes with --export"},
      {{"--copy"}, "--copy goes with --export"},
      {{"--export", "2026-12-15T10:00", "2026-12-15T10:05", "out", "--mosaic", "--copy"},
       "--copy goes with one file per camera"},
      {{"--in-videos-folder-not", "x"}, "Unknown option: --in-videos-folder-not"},
      {{"--export", "2026-12-15T10:00", "2026-12-15T10:05", "out", "--cameras", ""},
       "--cameras takes a list of cameras"},
      {{"--export", "2026-12-15T10:00", "2026-12-15T10:05", "out", "--cameras", " "},
       "--cameras takes a list of cameras"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.reason;
    // rfind with position 0 can match only at the start, so this asks that the error text begin
    // with the reason.
    EXPECT_EQ(o.err.rfind(c.reason, 0), 0u) << o.err;
    // No case or reason contains --headless, so finding it means that the usage was printed.
    EXPECT_NE(o.err.find("--headless"), std::string::npos) << "the usage follows: " << o.err;
    EXPECT_EQ(o.out, "");
  }
}

#if defined(__unix__) && !defined(__APPLE__)
// Without a display the window cannot open: that is said before the toolkit tries, with what
// works instead; a display, a platform chosen in the environment or on the command line is
// left to the toolkit.
TEST(CommandLine, NoDisplayIsSaidWithWhatWorksWithoutOne) {
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // Keeps "not set" apart from "set to nothing", so the end of the test can restore either
    // exactly.
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  const struct {
    const char* env_name;  // set to a value, or none
    std::vector<std::string> args;
    bool missing;
  } cases[] = {
      {nullptr, {}, true},
      {nullptr, {"--record", "--minimized"}, true},
      {"DISPLAY", {}, false},
      {"WAYLAND_DISPLAY", {}, false},
      {"QT_QPA_PLATFORM", {}, false},
      {nullptr, {"-platform", "offscreen"}, false},
      {nullptr, {"--platform=offscreen"}, false},
  };
  for (const auto& c : cases) {
    // Each case starts with all three variables cleared and sets one at most, so neither the
    // machine's own display nor the case before can decide the result.
    for (const char* name : names) ::unsetenv(name);
    // "x" names no real display; that it is accepted shows that the variable is looked at and no
    // connection is tried.
    if (c.env_name) ::setenv(c.env_name, "x", 1);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "orvanta");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // No null is added to this array, so its size is the argument count itself. An empty answer
    // means that nothing is missing.
    const std::string why = missing_display(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(!why.empty(), c.missing) << (c.env_name ? c.env_name : "no variable") << why;
    if (c.missing) {
      EXPECT_NE(why.find("No display here"), std::string::npos) << why;
      EXPECT_NE(why.find("--headless --record"), std::string::npos) << why;
    }
  }
  // The checks above are EXPECTs, which do not leave the test, so the variables are restored after
  // a failed case too.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
}
#endif

// --activity takes the range that follows it, and leaves the work to the start.
TEST(CommandLine, ActivityTakesItsRange) {
  const struct {
    std::vector<std::string> args;
    bool activity;
    std::vector<std::string> range;
  } cases[] = {
      {{}, false, {}},
      {{"--activity"}, true, {}},
      {{"--activity", "2026-12-15T10:00"}, true, {"2026-12-15T10:00"}},
      {{"--activity", "2026-12-15", "2026-12-15T12:00:00.5"},
       true,
       {"2026-12-15", "2026-12-15T12:00:00.5"}},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    const std::string what = c.args.empty() ? "no arguments" : c.args.back();
    EXPECT_FALSE(o.status.has_value()) << what;
    EXPECT_EQ(o.start.activity, c.activity) << what;
    // The range comes back as the strings that were typed, with none, one or two entries: a bare
    // date and a time with a fraction of a second both pass through unchanged.
    EXPECT_EQ(o.start.activity_range, c.range) << what;
  }
  EXPECT_NE(run({"--help"}).out.find("--activity"), std::string::npos);
}

// --timing takes its range the same way, and --json and --flashes go with it alone.
TEST(CommandLine, TimingTakesItsRangeAndJson) {
  // --json and --flashes may stand between --timing and its range and are not taken for part of
  // it. Alone they end with status 2, while --timing together with --activity ends with 1.
  const struct {
    std::vector<std::string> args;
    std::optional<int> status;
    bool timing, json, flashes;
    std::vector<std::string> range;
  } cases[] = {
      {{"--timing"}, std::nullopt, true, false, false, {}},
      {{"--timing", "--json", "2026-12-15T10:00"},
       std::nullopt,
       true,
       true,
       false,
       {"2026-12-15T10:00"}},
      {{"--timing", "2026-12-15", "2026-12-15T12:00"},
       std::nullopt,
       true,
       false,
       false,
       {"2026-12-15", "2026-12-15T12:00"}},
      {{"--timing", "--flashes", "--json", "2026-12-15"},
       std::nullopt,
       true,
       true,
       true,
       {"2026-12-15"}},
      {{"--json"}, 2, false, false, false, {}},
      {{"--flashes"}, 2, false, false, false, {}},
      {{"--timing", "--activity"}, 1, false, false, false, {}},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    const std::string what = c.args.back();
    EXPECT_EQ(o.status, c.status) << what;
    // A refused command line starts nothing, so its options are not compared; the flags in those
    // rows are only fillers.
    if (c.status) continue;
    EXPECT_EQ(o.start.timing, c.timing) << what;
    EXPECT_EQ(o.start.json, c.json) << what;
    EXPECT_EQ(o.start.flashes, c.flashes) << what;
    EXPECT_EQ(o.start.timing_range, c.range) << what;
  }
  EXPECT_NE(run({"--help"}).out.find("--timing"), std::string::npos);
}

TEST(CommandLine, RecordMinimizedAndHeadlessShapeTheStartAndLetItGoOn) {
  struct Case {
    std::vector<std::string> args;
    bool record, minimized, headless;
  };
  // The last row spells -record with one dash and still means --record. The row before it has the
  // toolkit's -platform and its value between two of the program's own flags, which must both be
  // found.
  for (const Case& c :
       std::vector<Case>{{{}, false, false, false},
                         {{"--record"}, true, false, false},
                         {{"--minimized"}, false, true, false},
                         {{"--headless", "--record"}, true, false, true},
                         {{"--minimized", "-platform", "offscreen", "--record"}, true, true, false},
                         {{"-record"}, true, false, false}}) {
    const Outcome o = run(c.args);
    const std::string what = c.args.empty() ? "no arguments" : c.args[0];
    EXPECT_FALSE(o.status.has_value()) << what;
    EXPECT_EQ(o.start.record, c.record) << what;
    EXPECT_EQ(o.start.minimized, c.minimized) << what;
    EXPECT_EQ(o.start.headless, c.headless) << what;
  }
  const Outcome help = run({"--help"});
  for (const char* flag : {"--record", "--minimized", "--headless"})
    EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
}

TEST(CommandLine, ExportTakesItsRangeFolderCamerasAndMosaic) {
  // A relative folder is expected back joined to the working directory, so "out" becomes cwd/out,
  // while "/tmp/x" further down stays as it is.
  const auto cwd = std::filesystem::current_path();
  Outcome o = run(
      {"--export", "2026-12-15T10:00", "2026-12-15T10:05", "out", "--cameras", "0,2", "--mosaic"});
  EXPECT_FALSE(o.status.has_value()) << o.err;
  // An ASSERT, because the lines after it read through the optional.
  ASSERT_TRUE(o.start.export_range);
  EXPECT_EQ(o.start.export_range->start, "2026-12-15T10:00");
  EXPECT_EQ(o.start.export_range->end, "2026-12-15T10:05");
  EXPECT_EQ(o.start.export_range->out_dir, (cwd / "out").string());
  EXPECT_EQ(o.start.export_range->cameras, "0,2");
  EXPECT_TRUE(o.start.export_range->mosaic);

  o = run({"--export", "2026-12-15T10:00", "2026-12-15T10:05", "/tmp/x"});
  ASSERT_TRUE(o.start.export_range);
  EXPECT_EQ(o.start.export_range->out_dir, "/tmp/x");
  // Without --cameras the list is an empty string; that is allowed here, although giving the
  // option with an empty value is refused.
  EXPECT_EQ(o.start.export_range->cameras, "");
  EXPECT_FALSE(o.start.export_range->mosaic);
  EXPECT_FALSE(o.start.export_range->as_recorded);
  EXPECT_FALSE(run({"--record"}).start.export_range);
  o = run({"--export", "2026-12-15T10:00", "2026-12-15T10:05", "/tmp/x", "--copy"});
  ASSERT_TRUE(o.start.export_range);
  EXPECT_TRUE(o.start.export_range->as_recorded);

  // One row has none of the three values and the other has two, where "out" would be taken for the
  // end time. Both must be refused and not completed by guesswork.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--export"}, {"--export", "2026-12-15T10:00", "out"}}) {
    o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("--export takes START END OUTDIR", 0), 0u) << o.err;
  }
  const Outcome help = run({"--help"});
  for (const char* flag : {"--export", "--cameras", "--mosaic", "--copy"})
    EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
}

// Points the configuration folder at a temporary directory, so the user's own settings and folders
// are neither read nor touched, and remembers the working directory, which --in-videos-folder
// changes for the whole process.
class VideosFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    old_config_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    // Goes back before home_ is destroyed, which happens after TearDown, so the process is not
    // left standing in a directory that is going away.
    std::filesystem::current_path(old_cwd_);
    if (old_config_)
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  // Names the videos folder in user-dirs.dirs, the file of the XDG user directories. It creates
  // the configuration folder but not `dir`, so a test can leave that missing. Call it before
  // run().
  void videos_dir_is(const std::filesystem::path& dir) {
    std::filesystem::create_directories(home_.path() / "config");
    test::write_text(home_.path() / "config" / "user-dirs.dirs",
                     "XDG_VIDEOS_DIR=\"" + dir.string() + "\"\n");
  }

  test::TempDir home_;
  std::filesystem::path old_cwd_;
  std::optional<std::string> old_config_;
};

TEST_F(VideosFolder, MenuStartWorksInTheOrvantaFolderOfTheVideosFolderMadeIfMissing) {
  // The name has a space, which the quotes in the file must carry through. Neither this folder nor
  // the Orvanta one inside it exists yet, so both have to be made.
  videos_dir_is(home_.path() / "My Videos");
  const Outcome o = run({"--in-videos-folder"});
  EXPECT_FALSE(o.status.has_value()) << o.err;
  const auto expected = home_.path() / "My Videos" / "Orvanta";
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  // equivalent() compares the directories themselves and not their spelling, so a temporary path
  // that leads through a symbolic link still matches.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), expected));
}

// Started from the menu (--in-videos-folder) or from anywhere else, the program keeps one
// place: the configuration folder's file, unless the working directory has a settings.json,
// which --in-videos-folder's folder may have from before.
TEST_F(VideosFolder, EveryStartKeepsTheSamePlaceUnlessTheWorkingDirectoryHasAFile) {
  videos_dir_is(home_.path() / "Videos");
  const auto videos = home_.path() / "Videos" / "Orvanta";
  // Both starts must come to this pair, a settings file in the configuration folder and a
  // recordings folder under the videos folder, although their working directories differ.
  const SettingsPlace one_place{home_.path() / "config" / "orvanta" / "settings.json", videos};
  std::filesystem::create_directories(home_.path() / "terminal");
  std::filesystem::current_path(home_.path() / "terminal");
  ASSERT_FALSE(run({}).status.has_value());
  EXPECT_EQ(settings_place_here(), one_place) << "from a terminal";
  ASSERT_FALSE(run({"--in-videos-folder"}).status.has_value());
  EXPECT_EQ(settings_place_here(), one_place) << "from the menu";

  // The folder exists by now because the start just above made it. From here on the file in the
  // working directory takes over.
  test::write_text(videos / "settings.json", "{}");
  ASSERT_FALSE(run({"--in-videos-folder"}).status.has_value());
  // With a file in the working directory the second part of the place is left empty, so the videos
  // folder no longer comes into it.
  EXPECT_EQ(settings_place_here(), (SettingsPlace{videos / "settings.json", {}}))
      << "the menu's file of before";
  // Must come before the next write, whose relative path lands in whatever the working directory
  // is.
  std::filesystem::current_path(home_.path() / "terminal");
  test::write_text("settings.json", "{}");
  EXPECT_EQ(settings_place_here(), (SettingsPlace{home_.path() / "terminal" / "settings.json", {}}))
      << "a terminal's own file";
}

TEST_F(VideosFolder, AFolderThatCannotBeMadeEndsWithItsReason) {
  // A plain file where the videos folder should be: nothing can be made inside it.
  test::write_text(home_.path() / "blocked", "");
  videos_dir_is(home_.path() / "blocked");
  const Outcome o = run({"--in-videos-folder"});
  EXPECT_EQ(o.status, 1);
  // The message has to name the path that stood in the way, so that the user can find it.
  EXPECT_NE(o.err.find("blocked"), std::string::npos) << o.err;
  // A failed start leaves the process in the directory where it began.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), old_cwd_));
}

}  // namespace
}  // namespace orvanta
