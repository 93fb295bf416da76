// SPDX-License-Identifier: GPL-2.0-or-later
// Loading and saving "settings.json" in the working directory.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "settings_manager/settings_manager.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScopedCwd;
using test::TempDir;
using test::write_text;

// The text ends at the closing brace without a newline. The camera mode test relies on that: it
// cuts the last two characters, "\n}", to append another key.
const char* const DEFAULT_FILE =
    "{\n"
    "  \"camera_labels\": [],\n"
    "  \"save_path\": \"recordings\",\n"
    "  \"record_chunk_minutes\": 5,\n"
    "  \"max_record_minutes\": 60,\n"
    "  \"window_geometry\": null\n"
    "}";

// Returns the keys in the record's own iteration order. Tests check this list besides the values,
// because the order in the record decides the order in the saved file.
std::vector<std::string> keys_of(const Settings& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

// Gives a test a fresh directory as its working directory, which is where load_settings and
// save_settings look for the file. Tests act through those calls and check the outcome through
// paths built from dir_.
class SettingsFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / SETTINGS_FILE; }
  // Folders are not expected in this list: after a save over a folder it must be empty, although
  // the folder is still there with a file inside.
  std::vector<fs::path> files() const { return dir_.files(); }

  TempDir dir_;
  // Declared after dir_ because members are built in order and destroyed in reverse: the directory
  // exists before it is entered, and is left before dir_ is destroyed.
  ScopedCwd cwd_{dir_.path()};
};

TEST_F(SettingsFile, DefaultsAreTheFiveKeysInOrder) {
  // Read through a const reference, so [] cannot insert a missing key. On a mutable record a
  // missing window_geometry would appear as null and pass the last check.
  const Settings& d = default_settings();
  EXPECT_EQ(keys_of(d),
            (std::vector<std::string>{"camera_labels", "save_path", "record_chunk_minutes",
                                      "max_record_minutes", "window_geometry"}));
  EXPECT_EQ(d["camera_labels"], Settings::array());
  EXPECT_EQ(d["save_path"], "recordings");
  EXPECT_EQ(d["record_chunk_minutes"], 5);
  EXPECT_EQ(d["max_record_minutes"], 60);
  EXPECT_TRUE(d["window_geometry"].is_null());
}

TEST_F(SettingsFile, NoFileGivesTheDefaultsAndCreatesNothing) {
  const Settings record = load_settings();
  EXPECT_EQ(record, default_settings());
  EXPECT_EQ(keys_of(record), keys_of(default_settings()));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(SettingsFile, SavedDefaultsHaveTheExactLayout) {
  save_settings(load_settings());
  EXPECT_EQ(read_text(file()), DEFAULT_FILE);
}

// Keys from the file come first, in their own order, and the missing defaults follow. With only
// save_path in the file, camera_labels moves to second place and the other three keep their
// default order behind it.
TEST_F(SettingsFile, MissingKeysFollowTheFileKeysInDefaultOrder) {
  const std::string original = "{\"save_path\": \"D:/video\"}";
  write_text(file(), original);

  const Settings record = load_settings();
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"save_path", "camera_labels", "record_chunk_minutes",
                                      "max_record_minutes", "window_geometry"}));
  EXPECT_EQ(record["save_path"], "D:/video");
  EXPECT_EQ(read_text(file()), original) << "loading must not rewrite the file";

  save_settings(record);
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"save_path\": \"D:/video\",\n"
            "  \"camera_labels\": [],\n"
            "  \"record_chunk_minutes\": 5,\n"
            "  \"max_record_minutes\": 60,\n"
            "  \"window_geometry\": null\n"
            "}");
}

// Loading fills in missing keys and does not judge types. The string for max_record_minutes stays
// in the record; config_from_settings is the step that falls back when it meets such a value.
TEST_F(SettingsFile, KeysPresentWithOtherValuesAreKeptAsTheyAre) {
  write_text(file(), R"({"max_record_minutes": "lots", "camera_labels": {"a": 1}})");
  const Settings record = load_settings();
  EXPECT_EQ(record["max_record_minutes"], "lots");
  EXPECT_EQ(record["camera_labels"], Settings({{"a", 1}}));
  EXPECT_EQ(keys_of(record).front(), "max_record_minutes");
}

// A file in the saved layout, with keys the program does not know, survives a load and a save
// byte for byte.
TEST_F(SettingsFile, LoadAndSaveKeepAFileInTheSavedLayoutUnchanged) {
  // Holds the five default keys, since a missing one would be appended on load and change the
  // bytes. Numbers must keep their kind: 1000000000000000.0 has to stay a real, and
  // 18446744073709551615 must not pass through a double.
  const std::string original =
      "{\n"
      "  \"theme\": \"dark\",\n"
      "  \"camera_labels\": [\n"
      "    \"Front\",\n"
      "    \"K\\u00fcche \\ud83d\\ude00\"\n"
      "  ],\n"
      "  \"save_path\": \"C:\\\\rec\\\\\\\"q\\\"\",\n"
      "  \"record_chunk_minutes\": 7.5,\n"
      "  \"max_record_minutes\": -3,\n"
      "  \"window_geometry\": {\n"
      "    \"x\": 10,\n"
      "    \"scale\": 1e-05,\n"
      "    \"big\": 18446744073709551615,\n"
      "    \"tags\": [],\n"
      "    \"extra\": {},\n"
      "    \"on\": true\n"
      "  },\n"
      "  \"zoom\": 1000000000000000.0\n"
      "}";
  write_text(file(), original);
  save_settings(load_settings());
  EXPECT_EQ(read_text(file()), original);
}

TEST_F(SettingsFile, ChosenModesAreAddedOnceChosenAndReadBackByPosition) {
  // A file written before any mode was chosen stays byte for byte what it was.
  write_text(file(), DEFAULT_FILE);
  Settings record = load_settings();
  // Without the key there are no positions, so the result is an empty vector; saving must not add
  // the key either.
  EXPECT_TRUE(camera_modes_from_settings(record).empty());
  save_settings(record);
  EXPECT_EQ(read_text(file()), DEFAULT_FILE);

  // The first choice adds the key last, padding earlier positions with null (the default).
  store_camera_mode(record, 2, CameraMode{1280, 720, 30, "MJPG"});
  save_settings(record);
  // Drops "\n}" from the default text so that a comma and the new key can follow "null". Choosing
  // position 2 makes three entries, the first two of them null.
  const std::string with_mode = std::string(DEFAULT_FILE, std::strlen(DEFAULT_FILE) - 2) +
                                ",\n"
                                "  \"camera_modes\": [\n"
                                "    null,\n"
                                "    null,\n"
                                "    \"1280x720@30 MJPG\"\n"
                                "  ]\n"
                                "}";
  EXPECT_EQ(read_text(file()), with_mode);

  Settings again = load_settings();
  store_camera_mode(again, 0, CameraMode{640, 480, 7.5, "YUYV"});
  // Clearing a position brings the default back but leaves the list at three entries, so no other
  // camera's mode shifts.
  store_camera_mode(again, 2, std::nullopt);
  EXPECT_EQ(keys_of(again).back(), "camera_modes");
  const std::vector<std::optional<CameraMode>> modes = camera_modes_from_settings(again);
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0], (CameraMode{640, 480, 7.5, "YUYV"}));
  EXPECT_EQ(modes[1], std::nullopt);
  EXPECT_EQ(modes[2], std::nullopt);
}

TEST(CameraModesFromSettings, EntriesThatAreNoModeMeanTheDefaultAndKeepTheirPlaces) {
  // The index in the list is the camera's position, so five entries must give five results.
  // Dropping the 7 at the front would hand the mode of position 1 to position 0.
  const Settings record = Settings::parse(
      R"({"camera_modes": [7, "1920x1080@30 MJPG", "huge", null, "640x480@30 YUYV"]})");
  const std::vector<std::optional<CameraMode>> modes = camera_modes_from_settings(record);
  ASSERT_EQ(modes.size(), 5u);
  EXPECT_EQ(modes[0], std::nullopt);
  EXPECT_EQ(modes[1], (CameraMode{1920, 1080, 30, "MJPG"}));
  EXPECT_EQ(modes[2], std::nullopt);
  EXPECT_EQ(modes[3], std::nullopt);
  EXPECT_EQ(modes[4], (CameraMode{640, 480, 30, "YUYV"}));
  EXPECT_TRUE(camera_modes_from_settings(Settings::parse(R"({"camera_modes": "x"})")).empty());
}

TEST_F(SettingsFile, UnknownKeySurvivesLoadAndSave) {
  write_text(file(), R"({"favourite": {"cams": [2, 0.5]}, "save_path": "x"})");
  Settings record = load_settings();
  // Assigning to an existing key changes the value in place, so "favourite" is still the first key
  // after the round trip.
  record["save_path"] = "y";
  save_settings(record);

  const Settings reread = load_settings();
  EXPECT_EQ(reread["favourite"], Settings::parse(R"({"cams": [2, 0.5]})"));
  EXPECT_EQ(keys_of(reread).front(), "favourite");
  EXPECT_EQ(reread["save_path"], "y");
}

TEST_F(SettingsFile, NonAsciiCaptionIsWrittenAsEscapeAndReadBack) {
  Settings record = default_settings();
  record["camera_labels"] = {"Küche", "東", "📷"};
  save_settings(record);

  const std::string text = read_text(file());
  EXPECT_NE(text.find("\"K\\u00fcche\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"\\u6771\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"\\ud83d\\udcf7\""), std::string::npos) << text;
  // The loop variable is unsigned because plain char may be signed; a byte of 0x80 or above would
  // then be negative and pass the check.
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << "the file must be plain ASCII";

  EXPECT_EQ(load_settings()["camera_labels"], Settings({"Küche", "東", "📷"}));
}

TEST_F(SettingsFile, SaveReplacesALongerFileCompletely) {
  // The old file has 10,002 bytes, far more than the new text. Writing over it without cutting it
  // to length would leave old bytes after the closing brace.
  write_text(file(), std::string(10000, ' ') + "{}");
  save_settings(default_settings());
  EXPECT_EQ(read_text(file()), DEFAULT_FILE);
  EXPECT_EQ(files(), std::vector<fs::path>{file()}) << "no temporary file may be left";
}

TEST_F(SettingsFile, SaveKeepsThePermissionsOfTheReplacedFile) {
  // The mask fixes what a new file gets: 0666 without 022 is 0644. It belongs to the whole
  // process, so the old one is put back at the end.
  const mode_t old_mask = ::umask(022);
  save_settings(default_settings());
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // 0600 differs from what the mask gives a new file, so the second save passes only if the mode
  // is taken over from the file being replaced.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  save_settings(default_settings());
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ::umask(old_mask);
}

TEST_F(SettingsFile, FileIsResolvedInTheWorkingDirectoryAtEachCall) {
  TempDir other;
  write_text(file(), R"({"save_path": "here"})");
  write_text(other.path() / SETTINGS_FILE, R"({"save_path": "there"})");

  EXPECT_EQ(load_settings()["save_path"], "here");
  {
    // The other directory is left again at the closing brace. A path remembered from the first
    // load would still give "here" inside this block, and one remembered from the block would give
    // the wrong file after it.
    ScopedCwd in_other(other.path());
    EXPECT_EQ(load_settings()["save_path"], "there");
    Settings record = default_settings();
    record["save_path"] = "saved there";
    save_settings(record);
  }
  EXPECT_EQ(load_settings()["save_path"], "here");
  EXPECT_EQ(read_text(file()), R"({"save_path": "here"})");
  EXPECT_NE(read_text(other.path() / SETTINGS_FILE).find("saved there"), std::string::npos);
}

// Files that are not a JSON object: the defaults, silently, and the file stays as it was.
struct BrokenFile {
  const char* name;
  std::string bytes;
};
void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.name; }

// TestWithParam would bring in a second ::testing::Test base. WithParamInterface adds just the
// parameter to a fixture that already has one.
class BrokenSettingsFile : public SettingsFile, public ::testing::WithParamInterface<BrokenFile> {};

// A broken file gives the same record as no file, so the record cannot tell the two apart.
// settings_file_may_be_replaced does: it is false here and true when the file is missing.
TEST_P(BrokenSettingsFile, GivesTheDefaultsAndLeavesTheFileAlone) {
  write_text(file(), GetParam().bytes);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const Settings record = load_settings();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(record, default_settings());
  EXPECT_EQ(keys_of(record), keys_of(default_settings()));
  EXPECT_EQ(read_text(file()), GetParam().bytes);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(settings_file_may_be_replaced()) << "only a save the user asks for replaces it";
}

// What a save nobody asked for (the window's place) may replace: no file, or a record.
TEST_F(SettingsFile, OnlyAMissingOrReadableFileMayBeReplacedUnasked) {
  EXPECT_TRUE(settings_file_may_be_replaced());
  write_text(file(), R"({"save_path": "x"})");
  EXPECT_TRUE(settings_file_may_be_replaced());
  // One byte past the limit. A file of exactly MAX_SETTINGS_BYTES must load, as a later test
  // checks, so the bound is inclusive.
  write_text(file(), std::string(MAX_SETTINGS_BYTES + 1, ' '));
  EXPECT_FALSE(settings_file_may_be_replaced()) << "too large";
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_FALSE(settings_file_may_be_replaced()) << "a folder";
}

// The lengths 11 and 12 count the NUL bytes: {"a": 1} has 8 bytes, and three NULs make 11. 1e400
// is well-formed JSON but beyond the largest double, about 1.8e308. AbsurdNesting opens 100,000
// lists, where a parser that recurses per level could run out of stack; 100 levels must still
// load, so the accepted depth ends somewhere between.
INSTANTIATE_TEST_SUITE_P(
    Load, BrokenSettingsFile,
    ::testing::Values(BrokenFile{"Empty", ""}, BrokenFile{"WhiteSpace", " \n\t "},
                      BrokenFile{"NotJson", "save_path = recordings"},
                      BrokenFile{"TruncatedObject", R"({"save_path": "recor)"},
                      BrokenFile{"TrailingComma", R"({"save_path": "x",})"},
                      BrokenFile{"TrailingGarbage", R"({"save_path": "x"} {})"},
                      BrokenFile{"Comment", "{ // note\n}"},
                      BrokenFile{"TopLevelList", R"([{"save_path": "x"}])"},
                      BrokenFile{"TopLevelString", R"("settings")"},
                      BrokenFile{"TopLevelNumber", "5"}, BrokenFile{"TopLevelNull", "null"},
                      BrokenFile{"NaNLiteral", R"({"zoom": NaN})"},
                      BrokenFile{"NumberOverflow", R"({"zoom": 1e400})"},
                      BrokenFile{"InvalidUtf8", "{\"save_path\": \"\xff\xfe\"}"},
                      BrokenFile{"EncodedSurrogate", "{\"save_path\": \"\xed\xa0\x80\"}"},
                      BrokenFile{"LoneSurrogateEscape", R"({"save_path": "\ud800"})"},
                      BrokenFile{"NulAfterTheObject", std::string("{\"a\": 1}\0\0\0", 11)},
                      BrokenFile{"NulInsideAString", std::string("{\"a\": \"x\0y\"}", 12)},
                      BrokenFile{"AbsurdNesting", "{\"a\": " + std::string(100000, '[') +
                                                      std::string(100000, ']') + "}"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SettingsFile, DeepButReasonableNestingLoadsAndSaves) {
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  write_text(file(), "{\"a\": " + deep + "}");
  const Settings record = load_settings();
  EXPECT_EQ(record["a"], Settings::parse(deep));
  save_settings(record);
  EXPECT_EQ(load_settings(), record);
}

// --- what kind of file settings.json is ------------------------------------------------------

// Names that are not a regular file once links are followed: the defaults, silently, without
// waiting on anything, and the name stays as it was.
struct SpecialName {
  const char* name;
  std::function<void(const fs::path&)> make;
  fs::file_type left_as;  // what the name is after loading (links not followed)
};
void PrintTo(const SpecialName& c, std::ostream* os) { *os << c.name; }

class SpecialSettingsName : public SettingsFile,
                            public ::testing::WithParamInterface<SpecialName> {};

TEST_P(SpecialSettingsName, LoadsAsTheDefaultsWithoutWaiting) {
  GetParam().make(file());
  testing::internal::CaptureStdout();
  // Loads on another thread so that the test can stop waiting. Opening a pipe for reading normally
  // blocks until a writer appears, and /dev/zero delivers bytes without end, so a careless loader
  // would not return from either.
  auto loading = std::async(std::launch::async, [] { return load_settings(); });
  // Reporting alone would not end the test, because a future from std::async waits for its thread
  // when it is destroyed.
  if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Free a reader stuck on the pipe so that the test can end and report.
    const int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK the open fails at once if nobody has the pipe open for reading, hence the
    // check. A waiting reader is released by the open, and the close gives it end of file.
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "load_settings is still waiting";
  }
  const Settings record = loading.get();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(record, default_settings());
  // symlink_status looks at the name itself, so a link must still be a link and not have been
  // replaced by a file.
  EXPECT_EQ(fs::symlink_status(file()).type(), GetParam().left_as);
}

INSTANTIATE_TEST_SUITE_P(
    Load, SpecialSettingsName,
    ::testing::Values(
        SpecialName{"NamedPipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
                    fs::file_type::fifo},
        SpecialName{"Folder", [](const fs::path& f) { fs::create_directory(f); },
                    fs::file_type::directory},
        SpecialName{"LinkToADevice", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
                    fs::file_type::symlink},
        SpecialName{"LinkToAFolder",
                    [](const fs::path& f) { fs::create_directory_symlink(f.parent_path(), f); },
                    fs::file_type::symlink},
        SpecialName{"DanglingLink",
                    [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone.json", f); },
                    fs::file_type::symlink},
        SpecialName{"LinkLoop",
                    [](const fs::path& f) {
                      // A relative target is resolved from the folder of the link, so the two
                      // links point at each other inside the test directory.
                      fs::create_symlink("other.json", f);
                      fs::create_symlink(SETTINGS_FILE, f.parent_path() / "other.json");
                    },
                    fs::file_type::symlink}),
    [](const auto& test) { return std::string(test.param.name); });

// A valid object of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
  const std::string head = "{\"padding\": \"";
  const std::string tail = "\"}";
  // Head and tail take 13 + 2 = 15 bytes, so size must be at least 15; below that the unsigned
  // subtraction would wrap round to a huge count.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(SettingsFile, FileAboveOneMebibyteLoadsAsDefaultsWithOneLineAndIsKept) {
  const std::string big = object_of_size(2 * 1024 * 1024);
  write_text(file(), big);
  testing::internal::CaptureStdout();
  const Settings record = load_settings();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(record, default_settings());
  // The line reports the real size, 2 * 1024 * 1024 = 2097152. Broken files load silently, but an
  // oversized one is announced.
  EXPECT_EQ(out,
            "Settings not loaded: settings.json is larger than 1 MiB (2097152 bytes); using the "
            "defaults\n");
  EXPECT_EQ(read_text(file()), big) << "the file stays until the user saves";
}

TEST_F(SettingsFile, FileOfExactlyOneMebibyteLoads) {
  write_text(file(), object_of_size(MAX_SETTINGS_BYTES));
  testing::internal::CaptureStdout();
  const Settings record = load_settings();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The limit less the 15 bytes around the padding; the full length shows that the content was not
  // cut.
  EXPECT_EQ(record["padding"].get<std::string>().size(), MAX_SETTINGS_BYTES - 15);
}

// --- settings.json as a symbolic link, as dotfile managers make it ---------------------------

class LinkedSettingsFile : public SettingsFile {
 protected:
  // settings.json -> <elsewhere>/real.json
  void SetUp() override {
    fs::create_symlink(real(), file());
    write_text(real(), R"({"save_path": "from the link", "theme": "dark"})");
    // 0600 differs from the 0644 that a common mask of 022 gives, so the save test can tell kept
    // permissions from fresh ones.
    fs::permissions(real(), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path real() const { return elsewhere_.path() / "real.json"; }

  // A second directory, so that a temporary file left beside the target and one left beside the
  // link show up in different lists.
  TempDir elsewhere_;
};

TEST_F(LinkedSettingsFile, LoadReadsThroughTheLink) {
  EXPECT_EQ(load_settings()["save_path"], "from the link");
}

// Replacing settings.json by name would turn the link into a plain file and leave the target
// stale. The link has to be followed first and its target replaced.
TEST_F(LinkedSettingsFile, SaveReplacesTheTargetAndKeepsTheLink) {
  Settings record = load_settings();
  record["save_path"] = "saved";
  testing::internal::CaptureStdout();
  save_settings(record);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), real());
  EXPECT_EQ(read_text(real()), format_settings(record));
  EXPECT_EQ(fs::status(real()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(elsewhere_.files(), std::vector<fs::path>{real()}) << "no temporary file";
  EXPECT_EQ(files(), std::vector<fs::path>{file()}) << "nothing written beside the link";
}

TEST_F(SettingsFile, SaveThroughAChainOfRelativeLinksReplacesTheLastTarget) {
  // settings.json -> conf/current -> ../store/settings.v2.json, both links relative.
  fs::create_directories(dir_.path() / "conf");
  fs::create_directories(dir_.path() / "store");
  fs::create_symlink("conf/current", file());
  // Resolved from conf, the folder of this link, which gives conf/../store. Taking it from the
  // working directory would lead out of the test directory.
  fs::create_symlink("../store/settings.v2.json", dir_.path() / "conf" / "current");
  write_text(dir_.path() / "store" / "settings.v2.json", "{}");

  save_settings(default_settings());
  EXPECT_EQ(read_text(dir_.path() / "store" / "settings.v2.json"), DEFAULT_FILE);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "conf" / "current"));
}

TEST_F(SettingsFile, SaveThroughADanglingLinkCreatesItsTarget) {
  TempDir elsewhere;
  fs::create_symlink(elsewhere.path() / "new.json", file());
  // A missing target is no error: the file is created where the link points, and the load below
  // reads it through the link.
  save_settings(default_settings());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_text(elsewhere.path() / "new.json"), DEFAULT_FILE);
  EXPECT_EQ(load_settings(), default_settings());
}

// --- failures while saving -------------------------------------------------------------------

std::string failure_line(int error) {
  // strerror supplies the system's own wording, so the expected line follows the platform and not
  // a fixed text.
  return std::string("Failed to save settings: ") + std::strerror(error) + "\n";
}

TEST_F(SettingsFile, SaveOverAFolderPrintsOneLineAndLeavesNoTemporaryFile) {
  fs::create_directory(file());
  // The file inside makes the folder non-empty and lets the test see that its content outlives the
  // failed save.
  write_text(file() / "inside.txt", "keep");

  testing::internal::CaptureStdout();
  save_settings(default_settings());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), failure_line(EISDIR));

  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(read_text(file() / "inside.txt"), "keep");
  EXPECT_TRUE(files().empty()) << "the temporary file must be removed";
}

TEST_F(SettingsFile, SaveThroughALinkLoopPrintsOneLineAndCreatesNothing) {
  fs::create_symlink("other.json", file());
  fs::create_symlink(SETTINGS_FILE, dir_.path() / "other.json");
  testing::internal::CaptureStdout();
  save_settings(default_settings());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), failure_line(ELOOP));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2)
      << "only the two links";
}

TEST_F(SettingsFile, SaveInADeletedWorkingDirectoryPrintsOneLine) {
  const fs::path gone = dir_.path() / "gone";
  fs::create_directory(gone);
  // Entered while the folder still exists. Removing it afterwards leaves the process in a
  // directory without a name, where no file can be created.
  ScopedCwd in_gone(gone);
  fs::remove(gone);

  testing::internal::CaptureStdout();
  save_settings(default_settings());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), failure_line(ENOENT));
  EXPECT_EQ(load_settings(), default_settings());
}

// A write that fails half way (the file-size limit stands in for a full disk) must leave the
// previous file exactly as it was.
TEST_F(SettingsFile, SaveFailingMidWriteKeepsTheOldFile) {
  const std::string old_text = "{\"save_path\": \"old\"}";
  write_text(file(), old_text);
  Settings record = default_settings();
  // 20,000 characters exceed the 4096 bytes allowed below, so the write has to fail after it has
  // begun.
  record["camera_labels"] = {std::string(20000, 'x')};

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with EFBIG, the error expected below.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Lowers the soft limit and leaves the hard one, so that a process without privileges can raise
  // it again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  testing::internal::CaptureStdout();
  save_settings(record);
  const std::string out = testing::internal::GetCapturedStdout();

  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and the signal handling apply to the whole process, so both are restored before the
  // results are checked.
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(out, failure_line(EFBIG));
  EXPECT_EQ(read_text(file()), old_text);
  EXPECT_EQ(files(), std::vector<fs::path>{file()}) << "the temporary file must be removed";
}

}  // namespace
}  // namespace orvanta
