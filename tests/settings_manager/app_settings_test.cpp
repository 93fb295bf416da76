// SPDX-License-Identifier: GPL-2.0-or-later
// The settings as a value: reading a record, writing back only what changed, and where the
// settings file is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "settings_manager/app_settings.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// The values of `s` (not where they came from) as one line of JSON, to compare and to show.
std::string values_of(const AppSettings& s) {
  Settings modes = Settings::array();
  for (const auto& mode : s.camera_modes)
    modes.push_back(mode ? Settings(mode_text(*mode)) : nullptr);
  Settings controls = Settings::object();
  for (const auto& [id, values] : s.camera_controls) controls[id] = values;
  return Settings{{"labels", s.camera_labels},
                  {"path", s.save_path},
                  {"chunk", s.chunk_minutes},
                  {"max", s.max_minutes},
                  {"modes", modes},
                  {"ids", s.camera_ids},
                  {"controls", controls},
                  {"continuous", s.record_continuously},
                  {"together", s.start_together},
                  {"keep", {s.keep.keep_free_mb, s.keep.keep_days}},
                  {"timestamp", s.burn_timestamp},
                  {"columns", s.grid_columns},
                  {"codec", video_codec_name(s.video_codec)},
                  {"review", s.review_folders},
                  {"window", s.window_geometry
                                 ? Settings{s.window_geometry->x, s.window_geometry->y,
                                            s.window_geometry->width, s.window_geometry->height,
                                            s.window_geometry->maximized, s.window_geometry->screen}
                                 : Settings()},
                  {"hershey", s.hershey_captions}}
      .dump();
}

struct ReadCase {
  const char* name;
  const char* json;
  std::function<void(AppSettings&)> expected;  // applied to the defaults
};

// Each key reads as the window and the headless recorder have always read it: a missing key
// or a value of the wrong type gives the default; a list keeps its other entries in their
// places; numbers are cut to whole ones and brought into range.
TEST(ReadSettings, EachKeyReadsWithItsDefaultsAndRanges) {
  const ReadCase cases[] = {
      {"empty", "{}", [](AppSettings&) {}},
      {"wrong types everywhere",
       R"({"camera_labels": "x", "save_path": 3, "record_chunk_minutes": "5",
           "max_record_minutes": null, "camera_modes": "x", "camera_ids": 7,
           "camera_controls": [], "record_continuously": "yes", "keep_free_mb": "lots",
           "keep_days": true, "burn_timestamp": 1, "grid_columns": "3", "review_folders": {},
           "video_codec": 264})",
       [](AppSettings&) {}},
      {"a codec the program does not write is MPEG-4", R"({"video_codec": "vp9"})",
       [](AppSettings&) {}},
      {"the camera's own stream is kept as asked", R"({"video_codec": "camera"})",
       [](AppSettings& s) { s.video_codec = VideoCodec::Camera; }},
      {"stray entries keep the others in their places",
       R"({"camera_labels": [null, "Door", 5],
           "camera_modes": ["1280x720@30 MJPG", 5, "junk", null, "640x480@7.5 YUYV"],
           "camera_ids": [null, "usb-1", 3],
           "camera_controls": {"usb-1": {"brightness": 20, "auto": true, "name": "x",
                                         "huge": 99999999999},
                               "usb-2": 3, "usb-3": {}},
           "review_folders": ["", "/mnt/garage", 3, "shed"]})",
       [](AppSettings& s) {
         s.camera_labels = {"", "Door", ""};
         s.camera_modes = {CameraMode{1280, 720, 30, "MJPG"}, std::nullopt, std::nullopt,
                           std::nullopt, CameraMode{640, 480, 7.5, "YUYV"}};
         s.camera_ids = {"", "usb-1", ""};
         s.camera_controls = {{"usb-1", {{"brightness", 20}, {"auto", 1}}}};
         s.review_folders = {"/mnt/garage", "shed"};
       }},
      {"numbers cut and brought into range",
       R"({"record_chunk_minutes": 7.5, "max_record_minutes": 1e300, "keep_free_mb": 2e12,
           "keep_days": -1, "grid_columns": 9})",
       [](AppSettings& s) {
         s.chunk_minutes = 7;
         s.max_minutes = MAX_LENGTH_MINUTES;
         s.keep = {MAX_KEEP_FREE_MB, 0};
         s.grid_columns = 4;
       }},
      {"lows", R"({"record_chunk_minutes": 0, "max_record_minutes": -5, "grid_columns": 0.5})",
       [](AppSettings& s) {
         s.chunk_minutes = 1;
         s.max_minutes = 0;
         s.grid_columns = 1;
       }},
      {"everything set",
       R"({"camera_labels": ["Front"], "save_path": "/data/cams", "record_chunk_minutes": 10,
           "max_record_minutes": 30, "record_continuously": true, "keep_free_mb": 500,
           "keep_days": 7, "burn_timestamp": true, "grid_columns": 3, "video_codec": "h264",
           "start_together": true})",
       [](AppSettings& s) {
         s.video_codec = VideoCodec::H264;
         s.camera_labels = {"Front"};
         s.save_path = "/data/cams";
         s.chunk_minutes = 10;
         s.max_minutes = 30;
         s.record_continuously = true;
         s.start_together = true;
         s.keep = {500, 7};
         s.burn_timestamp = true;
         s.grid_columns = 3;
       }},
  };
  for (const ReadCase& c : cases) {
    AppSettings expected;
    c.expected(expected);
    EXPECT_EQ(values_of(settings_from_record(Settings::parse(c.json))), values_of(expected))
        << c.name;
  }
  // No object at all: the defaults, and an object to write into.
  const AppSettings from_list = settings_from_record(Settings::array());
  EXPECT_EQ(values_of(from_list), values_of(AppSettings{}));
  EXPECT_TRUE(from_list.record.is_object());
}

struct WriteCase {
  const char* name;
  const char* file;
  std::function<void(AppSettings&)> change;
  const char* written;  // the record afterwards, compact and in order
};

// Writing changes the keys whose values changed and nothing else: keys the program does not
// know stay where they are, entries it reads differently from how they are written (a real,
// a stray list entry, a string among controls) stay while their value is left alone, and a
// key the file never had is added at the end only when its value changed.
TEST(WriteSettings, OnlyWhatChangedIsWritten) {
  const char* messy =
      R"({"theme": "dark", "camera_labels": [null, "Door"], "record_chunk_minutes": 7.5,
          "camera_modes": ["junk"], "camera_ids": [5, "usb-1"],
          "camera_controls": {"usb-1": {"brightness": 20, "name": "x"}}, "zoom": 1.5})";
  const char* messy_compact =
      R"({"theme":"dark","camera_labels":[null,"Door"],"record_chunk_minutes":7.5,)"
      R"("camera_modes":["junk"],"camera_ids":[5,"usb-1"],)"
      R"("camera_controls":{"usb-1":{"brightness":20,"name":"x"}},"zoom":1.5})";
  const WriteCase cases[] = {
      {"nothing changed", messy, [](AppSettings&) {}, messy_compact},
      {"nothing set, nothing changed", "{}", [](AppSettings&) {}, "{}"},
      {"values equal to the defaults are not added", "{}",
       [](AppSettings& s) {
         s.grid_columns = 0;
         s.camera_ids = {"", ""};  // cameras without identities sat down
         s.camera_modes = {std::nullopt};
       },
       "{}"},
      {"one value", messy, [](AppSettings& s) { s.chunk_minutes = 9; },
       R"({"theme":"dark","camera_labels":[null,"Door"],"record_chunk_minutes":9,)"
       R"("camera_modes":["junk"],"camera_ids":[5,"usb-1"],)"
       R"("camera_controls":{"usb-1":{"brightness":20,"name":"x"}},"zoom":1.5})"},
      {"new keys at the end", R"({"theme": "dark"})",
       [](AppSettings& s) {
         s.grid_columns = 3;
         s.burn_timestamp = true;
         s.keep.keep_days = 30;
         s.video_codec = VideoCodec::H264;
       },
       R"({"theme":"dark","keep_days":30,"burn_timestamp":true,"video_codec":"h264",)"
       R"("grid_columns":3})"},
      {"a codec read as MPEG-4 stays as the file wrote it until changed",
       R"({"video_codec": "vp9"})", [](AppSettings&) {}, R"({"video_codec":"vp9"})"},
      {"a changed codec is written in its place", R"({"video_codec": "vp9", "zoom": 1})",
       [](AppSettings& s) { s.video_codec = VideoCodec::H264; },
       R"({"video_codec":"h264","zoom":1})"},
      {"lists: captions whole, modes and identities by place", messy,
       [](AppSettings& s) {
         s.camera_labels[1] = "Gate";
         s.camera_modes.resize(3);
         s.camera_modes[2] = CameraMode{1280, 720, 30, "MJPG"};
         s.camera_ids.resize(3);
         s.camera_ids[2] = "usb-3";
       },
       R"({"theme":"dark","camera_labels":["","Gate"],"record_chunk_minutes":7.5,)"
       R"("camera_modes":["junk",null,"1280x720@30 MJPG"],"camera_ids":[5,"usb-1","usb-3"],)"
       R"("camera_controls":{"usb-1":{"brightness":20,"name":"x"}},"zoom":1.5})"},
      {"controls one by one", messy,
       [](AppSettings& s) {
         s.camera_controls["usb-1"].erase("brightness");
         s.camera_controls["usb-2"]["focus_absolute"] = 40;
       },
       R"({"theme":"dark","camera_labels":[null,"Door"],"record_chunk_minutes":7.5,)"
       R"("camera_modes":["junk"],"camera_ids":[5,"usb-1"],)"
       R"("camera_controls":{"usb-1":{"name":"x"},"usb-2":{"focus_absolute":40}},"zoom":1.5})"},
      {"an identity that goes is null", messy, [](AppSettings& s) { s.camera_ids[1] = ""; },
       R"({"theme":"dark","camera_labels":[null,"Door"],"record_chunk_minutes":7.5,)"
       R"("camera_modes":["junk"],"camera_ids":[5,null],)"
       R"("camera_controls":{"usb-1":{"brightness":20,"name":"x"}},"zoom":1.5})"},
      {"a key of the wrong type is replaced", R"({"review_folders": 3, "camera_ids": "x"})",
       [](AppSettings& s) {
         s.review_folders = {"/mnt"};
         s.camera_ids = {"", "usb-2"};
       },
       R"({"review_folders":["/mnt"],"camera_ids":[null,"usb-2"]})"},
  };
  for (const WriteCase& c : cases) {
    AppSettings settings = settings_from_record(Settings::parse(c.file));
    c.change(settings);
    EXPECT_EQ(record_of(settings).dump(), c.written) << c.name;
  }
}

// The window's place reads only when it is a window's: anything else opens the window at its
// first size rather than somewhere nobody can see it.
TEST(ReadSettings, WindowGeometryReadsOnlyWhenItIsAWindows) {
  const struct {
    const char* json;
    std::optional<WindowGeometry> expected;
  } cases[] = {
      {R"({"window_geometry": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"window_geometry": {"x": 10, "y": -20, "width": 800, "height": 600,
           "maximized": true, "screen": "DP-2"}})",
       WindowGeometry{10, -20, 800, 600, true, "DP-2"}},
      {R"({"window_geometry": {"x": 0, "y": 0, "width": 640, "height": 480}})",
       WindowGeometry{0, 0, 640, 480, false, ""}},
      {R"({"window_geometry": {"x": 0, "y": 0, "width": 640, "height": 480,
           "maximized": "yes", "screen": 4}})",
       WindowGeometry{0, 0, 640, 480, false, ""}},
      {R"({"window_geometry": [0, 0, 640, 480]})", std::nullopt},
      {R"({"window_geometry": "0,0,640,480"})", std::nullopt},
      {R"({"window_geometry": {"x": 0, "y": 0, "width": 640}})", std::nullopt},
      {R"({"window_geometry": {"x": 0.5, "y": 0, "width": 640, "height": 480}})", std::nullopt},
      {R"({"window_geometry": {"x": "0", "y": 0, "width": 640, "height": 480}})", std::nullopt},
      {R"({"window_geometry": {"x": 0, "y": 0, "width": 0, "height": 480}})", std::nullopt},
      {R"({"window_geometry": {"x": 0, "y": 0, "width": 640, "height": -480}})", std::nullopt},
      {R"({"window_geometry": {"x": 100001, "y": 0, "width": 640, "height": 480}})", std::nullopt},
      {R"({"window_geometry": {"x": 0, "y": 0, "width": 18446744073709551615, "height": 4}})",
       std::nullopt},
      {R"({"window_geometry": {"x": -9223372036854775808, "y": 0, "width": 6, "height": 4}})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const AppSettings read = settings_from_record(Settings::parse(c.json));
    EXPECT_EQ(read.window_geometry, c.expected) << c.json;
  }
}

// What is saved reads back as the same values, and saving again without a change leaves the
// file byte for byte.
TEST(WriteSettings, SavedValuesReadBackTheSame) {
  TempDir dir;
  const SettingsPlace place{dir.path() / "cfg" / "orvanta" / "settings.json", {}};
  write_text(dir.path() / "seed.json", R"({"theme": "dark", "record_chunk_minutes": 7.5})");
  ASSERT_FALSE(fs::exists(place.file.parent_path()));
  // Read from elsewhere (a file copied over, say), then saved where no folder is yet.
  AppSettings settings = settings_from_record(load_settings(dir.path() / "seed.json"), place);
  settings.camera_labels = {"Front", "",
                            "K\xc3\xbc"
                            "che"};
  settings.save_path = "/data/cams";
  settings.max_minutes = 45;
  settings.camera_modes = {std::nullopt, CameraMode{640, 480, 7.5, "YUYV"}};
  settings.camera_ids = {"usb-1", "", "usb-3"};
  settings.camera_controls = {{"usb-1", {{"brightness", -4}}}};
  settings.record_continuously = true;
  settings.keep = {2000, 30};
  settings.burn_timestamp = true;
  settings.grid_columns = 1;
  settings.review_folders = {"/mnt/garage"};
  settings.window_geometry = WindowGeometry{-1200, 40, 1280, 800, true, "HDMI-1"};
  settings.hershey_captions = true;
  save_app_settings(settings);
  ASSERT_TRUE(fs::exists(place.file)) << "the folder is made for the first save";

  AppSettings again = load_app_settings(place);
  EXPECT_EQ(values_of(again), values_of(settings));
  EXPECT_EQ(again.record["theme"], "dark");
  EXPECT_EQ(again.record["record_chunk_minutes"], 7.5) << "left alone, as the file had it";
  const std::string text = read_text(place.file);
  save_app_settings(again);
  EXPECT_EQ(read_text(place.file), text);
}

// Outside the working directory the recordings go to the videos folder's Orvanta: the default
// folder is absolute there, and a relative one in the file is taken there too, without the
// file being changed for it.
TEST(SettingsPlace, RecordingsOfAConfigFileAreInTheVideosFolder) {
  TempDir dir;
  const SettingsPlace place{dir.path() / "settings.json", "/home/me/Videos/Orvanta"};
  EXPECT_EQ(load_app_settings(place).save_path, "/home/me/Videos/Orvanta/recordings");

  write_text(place.file, R"({"save_path": "clips/./front"})");
  AppSettings relative = load_app_settings(place);
  EXPECT_EQ(relative.save_path, "/home/me/Videos/Orvanta/clips/front");
  save_app_settings(relative);
  EXPECT_EQ(Settings::parse(read_text(place.file))["save_path"], "clips/./front");

  write_text(place.file, R"({"save_path": "/data/cams"})");
  EXPECT_EQ(load_app_settings(place).save_path, "/data/cams");
  // The working directory's file keeps its folders where they always were.
  EXPECT_EQ(recordings_folder(SettingsPlace{}, "clips"), "clips");
  EXPECT_EQ(recordings_folder(place, ""), "");
}

struct PlaceCase {
  const char* name;
  const char* working_dir;
  const char* config_home;
  const char* home;
  std::set<std::string> files;  // the regular files there are
  const char* file;             // where the settings are
  const char* base;             // what relative recordings folders are in ("": the working dir)
};

// A settings.json in the working directory wins, wherever the program was started and
// however (--in-videos-folder only moves the working directory); else the configuration
// folder's file, whether it is there yet or not.
TEST(SettingsPlace, WorkingDirectoryFileWinsThenTheConfigurationFolder) {
  const char* videos = "/home/me/Videos/Orvanta";
  const PlaceCase cases[] = {
      {"neither", "/tmp/x", "", "/home/me", {}, "/home/me/.config/orvanta/settings.json", videos},
      {"config file only",
       "/tmp/x",
       "",
       "/home/me",
       {"/home/me/.config/orvanta/settings.json"},
       "/home/me/.config/orvanta/settings.json",
       videos},
      {"working file only",
       "/tmp/x",
       "",
       "/home/me",
       {"/tmp/x/settings.json"},
       "/tmp/x/settings.json",
       ""},
      {"both",
       "/tmp/x",
       "",
       "/home/me",
       {"/tmp/x/settings.json", "/home/me/.config/orvanta/settings.json"},
       "/tmp/x/settings.json",
       ""},
      {"--in-videos-folder with today's file there",
       videos,
       "",
       "/home/me",
       {"/home/me/Videos/Orvanta/settings.json", "/home/me/.config/orvanta/settings.json"},
       "/home/me/Videos/Orvanta/settings.json",
       ""},
      {"--in-videos-folder without",
       videos,
       "",
       "/home/me",
       {},
       "/home/me/.config/orvanta/settings.json",
       videos},
      {"XDG_CONFIG_HOME", "/tmp/x", "/cfg", "/home/me", {}, "/cfg/orvanta/settings.json", videos},
      {"relative XDG_CONFIG_HOME is not taken",
       "/tmp/x",
       "cfg",
       "/home/me",
       {},
       "/home/me/.config/orvanta/settings.json",
       videos},
      {"no home", "/tmp/x", "", "", {}, "/tmp/x/settings.json", ""},
      {"no home, XDG_CONFIG_HOME", "/tmp/x", "/cfg", "", {}, "/cfg/orvanta/settings.json", videos},
  };
  for (const PlaceCase& c : cases) {
    const SettingsPlace place = find_settings_place(
        {c.working_dir, c.config_home, c.home, videos,
         [&c](const fs::path& file) { return c.files.count(file.string()) > 0; }});
    EXPECT_EQ(place.file, fs::path(c.file)) << c.name;
    EXPECT_EQ(place.recordings_base, fs::path(c.base)) << c.name;
  }
  // Without a videos folder the working directory keeps both.
  const SettingsPlace nowhere = find_settings_place({"/tmp/x", "", "/home/me", "", {}});
  EXPECT_EQ(nowhere.file, fs::path("/tmp/x/settings.json"));
  EXPECT_TRUE(nowhere.recordings_base.empty());
}

}  // namespace
}  // namespace orvanta
