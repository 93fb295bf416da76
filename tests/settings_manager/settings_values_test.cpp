// SPDX-License-Identifier: GPL-2.0-or-later
// The four configuration values: read from a record, written into one, and read from the
// settings dialog's texts.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "settings_manager/dialog_texts.h"
#include "settings_manager/settings_manager.h"

namespace orvanta {

// For the tables below: gtest compares and prints whole configurations.
void PrintTo(const RecordingConfig& c, std::ostream* os) {
  *os << "{labels:";
  // The quotes around a caption make an empty one visible in a failure message.
  for (const auto& l : c.camera_labels) *os << " '" << l << "'";
  *os << ", path: '" << c.save_path << "', chunk: " << c.chunk_minutes << ", max: " << c.max_minutes
      << "}";
}

// Declared in orvanta itself, where gtest's templates find it by argument-dependent lookup. A
// field added to the configuration has to be added here and in PrintTo, or the tables below would
// not notice a wrong value in it.
bool operator==(const RecordingConfig& a, const RecordingConfig& b) {
  return a.camera_labels == b.camera_labels && a.save_path == b.save_path &&
         a.chunk_minutes == b.chunk_minutes && a.max_minutes == b.max_minutes;
}

namespace {

using Labels = std::vector<std::string>;

// --- values from a record --------------------------------------------------------------------

// A fallback unlike the defaults, so that "kept the fallback" cannot pass by accident.
RecordingConfig marked_fallback() { return {{"fallback"}, "fallback-path", 11, 22}; }

struct RecordCase {
  // Becomes part of the test name through the lambda at the end of the table, so it must be unique
  // there and use only characters gtest accepts in names.
  const char* name;
  const char* json;
  // Whole configurations are compared, so a row also states the fields it expects from the
  // fallback.
  RecordingConfig expected;
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class ConfigFromRecord : public ::testing::TestWithParam<RecordCase> {};

// Fields are judged one by one, so a bad value costs only its own field. A missing key or a wrong
// type leaves the fallback; a number out of range is brought into it and does not count as wrong.
TEST_P(ConfigFromRecord, TakesWellTypedValuesAndKeepsTheFallbackOtherwise) {
  const Settings record = Settings::parse(GetParam().json);
  EXPECT_EQ(config_from_settings(record, marked_fallback()), GetParam().expected);
}

// The chunk length is held between 1 and MAX_LENGTH_MINUTES, the limit between 0 and
// MAX_LENGTH_MINUTES. Ten years are 3652.5 days of 1440 minutes, which is 5259600, so 5259601
// loses one. Reals are cut: 7.9 gives 7, and -7.9 ends at the lower bound 0. 1e300 and 2147483648
// do not fit an int, so converting them without a range check could give a meaningless length; the
// rows require the nearest bound.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigFromRecord,
    ::testing::Values(
        RecordCase{"AllWellTyped",
                   R"({"camera_labels": ["A", "B"], "save_path": "out",
                       "record_chunk_minutes": 7, "max_record_minutes": 30})",
                   {{"A", "B"}, "out", 7, 30}},
        RecordCase{"Missing", "{}", marked_fallback()},
        RecordCase{"ChunkBelowOneMinuteRaisedToOne",
                   R"({"camera_labels": [], "save_path": "",
                       "record_chunk_minutes": -4, "max_record_minutes": 900})",
                   {{}, "", 1, 900}},
        RecordCase{"ZeroChunkRaisedAndZeroLimitKept",
                   R"({"record_chunk_minutes": 0, "max_record_minutes": 0})",
                   {{"fallback"}, "fallback-path", 1, 0}},
        RecordCase{"TenYearsIsTheMost",
                   R"({"record_chunk_minutes": 5259600, "max_record_minutes": 5259601})",
                   {{"fallback"}, "fallback-path", MAX_LENGTH_MINUTES, MAX_LENGTH_MINUTES}},
        // Beyond 153,722,867 minutes the recorder's nanoseconds overflow.
        RecordCase{"LengthsTheClockCannotHoldAreCapped",
                   R"({"record_chunk_minutes": 200000000, "max_record_minutes": 153722868})",
                   {{"fallback"}, "fallback-path", MAX_LENGTH_MINUTES, MAX_LENGTH_MINUTES}},
        RecordCase{"WrongTypes",
                   R"({"camera_labels": "Front", "save_path": 5,
                       "record_chunk_minutes": "10", "max_record_minutes": true})",
                   marked_fallback()},
        RecordCase{"NullsAreWrongTypes",
                   R"({"camera_labels": null, "save_path": null,
                       "record_chunk_minutes": null, "max_record_minutes": null})",
                   marked_fallback()},
        // Caption lists are read entry by entry: a non-string entry is an empty caption.
        RecordCase{"LabelNullBetweenStrings",
                   R"({"camera_labels": ["Door", null, "Yard"]})",
                   {{"Door", "", "Yard"}, "fallback-path", 11, 22}},
        RecordCase{"LabelNumberNestedListAndObject",
                   R"({"camera_labels": [1, ["Door"], "Yard", {"x": "y"}, true]})",
                   {{"", "", "Yard", "", ""}, "fallback-path", 11, 22}},
        RecordCase{"LabelListWithNoStringAtAll",
                   R"({"camera_labels": [null]})",
                   {{""}, "fallback-path", 11, 22}},
        RecordCase{"ObjectsAreWrongTypes",
                   R"({"camera_labels": {"0": "A"}, "save_path": ["x"],
                       "record_chunk_minutes": {}, "max_record_minutes": []})",
                   marked_fallback()},
        RecordCase{"RealsCutTowardZero",
                   R"({"record_chunk_minutes": 7.9, "max_record_minutes": -7.9})",
                   {{"fallback"}, "fallback-path", 7, 0}},
        RecordCase{"HugeNumbersBroughtIntoRange",
                   R"({"record_chunk_minutes": 1e300, "max_record_minutes": -1e300})",
                   {{"fallback"}, "fallback-path", MAX_LENGTH_MINUTES, 0}},
        RecordCase{"HugeLimitCapped",
                   R"({"max_record_minutes": 1e300})",
                   {{"fallback"}, "fallback-path", 11, MAX_LENGTH_MINUTES}},
        RecordCase{"HugeIntegersBroughtIntoRange",
                   R"({"record_chunk_minutes": 18446744073709551615,
                       "max_record_minutes": 18446744073709551615})",
                   {{"fallback"}, "fallback-path", MAX_LENGTH_MINUTES, MAX_LENGTH_MINUTES}},
        RecordCase{"HugeNegativeIntegers",
                   R"({"record_chunk_minutes": -9223372036854775808,
                       "max_record_minutes": -9223372036854775808})",
                   {{"fallback"}, "fallback-path", 1, 0}},
        RecordCase{"IntegersJustBeyondInt",
                   R"({"record_chunk_minutes": 2147483648, "max_record_minutes": -2147483649})",
                   {{"fallback"}, "fallback-path", MAX_LENGTH_MINUTES, 0}},
        RecordCase{"NotANumberKeepsTheFallback",
                   R"({"record_chunk_minutes": "1e300", "max_record_minutes": "0"})",
                   marked_fallback()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ConfigFromRecordDefaults, DefaultRecordGivesTheInitialValues) {
  // The second argument is left to its default. default_settings holds a well-typed value for the
  // four fields, so the result is taken from the record.
  const RecordingConfig config = config_from_settings(default_settings());
  EXPECT_EQ(config, (RecordingConfig{{}, "recordings", 5, 60}));
}

TEST(ConfigFromRecordDefaults, NonObjectRecordKeepsTheFallback) {
  // A list has no keys, and indexing it by name would throw, so the record has to be known as an
  // object before its values are looked up.
  EXPECT_EQ(config_from_settings(Settings::array(), marked_fallback()), marked_fallback());
}

// --- values into a record --------------------------------------------------------------------

TEST(StoreConfig, ReplacesValuesInPlaceAndAppendsMissingKeysInOrder) {
  // The old values are no obstacle: "junk" is replaced by a number although the type differs, and
  // the key keeps its place at the front.
  Settings record =
      Settings::parse(R"({"max_record_minutes": "junk", "theme": "dark", "save_path": "old"})");
  store_config(record, {{"Front", "Back"}, "new", 8, 45});

  // dump writes the keys in record order, so comparing the texts checks the order as well as the
  // values. The two missing keys must come after save_path, captions first.
  EXPECT_EQ(record.dump(), Settings::parse(R"({"max_record_minutes": 45, "theme": "dark",
      "save_path": "new", "camera_labels": ["Front", "Back"], "record_chunk_minutes": 8})")
                               .dump());
}

TEST(StoreConfig, StoredValuesReadBackTheSame) {
  Settings record = default_settings();
  // The empty last caption and the spaces around the path must survive. Trimming and dropping
  // belong to the dialog's text functions, not to storing and reading a record.
  const RecordingConfig config{{"Küche", ""}, " spaced ", 1, MAX_LENGTH_MINUTES};
  store_config(record, config);
  EXPECT_EQ(config_from_settings(record, marked_fallback()), config);
}

// What the file holds stays as it is unless its value changed: entries the program reads
// differently from how they are written (a non-string caption, a real, a huge limit, a
// wrong type) survive a confirmation without a change.
TEST(StoreChanges, WritesOnlyTheValuesThatChanged) {
  const Settings file = Settings::parse(
      R"({"camera_labels": [null, "Door", 5], "save_path": "out",
          "record_chunk_minutes": 7.5, "max_record_minutes": 1e300})");
  // The values as the program sees them: null and 5 become empty captions, 7.5 becomes 7 and 1e300
  // the greatest length. They serve as the "before" side of the comparisons below.
  const RecordingConfig loaded = config_from_settings(file);
  ASSERT_EQ(loaded, (RecordingConfig{{"", "Door", ""}, "out", 7, MAX_LENGTH_MINUTES}));

  Settings record = file;
  // Before and after are equal, so nothing is written, although the record holds other values.
  // Comparing with the record instead would turn its 7.5 into 7 here.
  store_changes(record, loaded, loaded);
  EXPECT_EQ(record.dump(), file.dump());

  RecordingConfig changed = loaded;
  changed.chunk_minutes = 9;
  store_changes(record, loaded, changed);
  Settings expected = file;
  expected["record_chunk_minutes"] = 9;
  EXPECT_EQ(record.dump(), expected.dump());

  changed.camera_labels = {"", "Gate"};
  // The list counts as one value and is written whole, so the old null and 5 disappear. The chunk
  // length still differs from loaded as well, but the record already holds 9, so that key looks
  // the same afterwards.
  store_changes(record, loaded, changed);
  expected["camera_labels"] = {"", "Gate"};
  EXPECT_EQ(record.dump(), expected.dump());
}

// "record_continuously" is on only for a true boolean; anything else keeps today's sessions.
TEST(RecordContinuously, OnlyATrueBooleanTurnsItOn) {
  // No conversion from other types: 1 and "true" are off, and so is a record that is a list and
  // has no keys.
  const struct {
    const char* json;
    bool on;
  } cases[] = {
      {R"({"record_continuously": true})", true},
      {R"({"record_continuously": false})", false},
      {R"({})", false},
      {R"({"record_continuously": "true"})", false},
      {R"({"record_continuously": 1})", false},
      {R"({"record_continuously": null})", false},
      {R"([true])", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(record_continuously_from_settings(Settings::parse(c.json)), c.on) << c.json;

  Settings record = Settings::parse(R"({"save_path": "out", "theme": "dark"})");
  store_record_continuously(record, true);
  EXPECT_EQ(record.dump(), R"({"save_path":"out","theme":"dark","record_continuously":true})");
  EXPECT_TRUE(record_continuously_from_settings(record));
}

// "keep_free_mb" and "keep_days": whole numbers brought into range, anything else off; a
// change is written alone, at the end the first time.
TEST(KeepSettings, NumbersInRangeAndOnlyChangesWritten) {
  // 0 stands for off, so a wrong type and a negative number give the same result. Reals are cut,
  // 2500.9 to 2500, and 99999999999 does not fit an int but is held at MAX_KEEP_DAYS and not
  // dropped.
  const struct {
    const char* json;
    KeepSettings keep;
  } cases[] = {
      {R"({})", {0, 0}},
      {R"({"keep_free_mb": 2000, "keep_days": 30})", {2000, 30}},
      {R"({"keep_free_mb": -5, "keep_days": -1})", {0, 0}},
      {R"({"keep_free_mb": 2500.9, "keep_days": 7.5})", {2500, 7}},
      {R"({"keep_free_mb": 1e300, "keep_days": 99999999999})", {MAX_KEEP_FREE_MB, MAX_KEEP_DAYS}},
      {R"({"keep_free_mb": "2000", "keep_days": true})", {0, 0}},
      {R"({"keep_free_mb": null, "keep_days": [3]})", {0, 0}},
      {R"([2000])", {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keep_settings_from(Settings::parse(c.json)), c.keep) << c.json;
  // Megabytes are decimal here: 2000 * 1,000,000 = 2,000,000,000 bytes, not 2000 * 1,048,576. The
  // days pass through unchanged.
  const KeepRule rule = keep_rule({2000, 30});
  EXPECT_EQ(rule.keep_free, 2'000'000'000u);
  EXPECT_EQ(rule.keep_days, 30);

  Settings record = Settings::parse(R"({"keep_days": "a week", "save_path": "out"})");
  // "a week" is read as 0. Storing the loaded values again compares 0 with 0 and leaves the text
  // alone, where writing back what was read would lose it.
  const KeepSettings loaded = keep_settings_from(record);
  store_keep_changes(record, loaded, loaded);
  EXPECT_EQ(record.dump(), R"({"keep_days":"a week","save_path":"out"})");
  // Free space goes from 0 to 500 and is appended. The days are 0 on both sides, so "a week" stays
  // although it reads as off.
  store_keep_changes(record, loaded, {500, 0});
  EXPECT_EQ(record.dump(), R"({"keep_days":"a week","save_path":"out","keep_free_mb":500})");
}

// "burn_timestamp" is on only for a true boolean.
TEST(BurnTimestamp, OnlyATrueBooleanTurnsItOn) {
  // The element type is spelled out because nested braces alone give the range-based for nothing
  // to deduce it from.
  for (const auto& [json, on] :
       std::initializer_list<std::pair<const char*, bool>>{{R"({"burn_timestamp": true})", true},
                                                           {R"({"burn_timestamp": false})", false},
                                                           {R"({})", false},
                                                           {R"({"burn_timestamp": 1})", false},
                                                           {R"({"burn_timestamp": "true"})", false},
                                                           {R"([true])", false}}) {
    EXPECT_EQ(burn_timestamp_from_settings(Settings::parse(json)), on) << json;
  }
  Settings record = Settings::parse(R"({"save_path": "out"})");
  store_burn_timestamp(record, true);
  EXPECT_EQ(record.dump(), R"({"save_path":"out","burn_timestamp":true})");
}

// "grid_columns" is 1 to 4, or 0 ("auto": the grid chooses) unless the file says a number.
TEST(GridColumns, ReadInRangeAndChosenByTheGridByDefault) {
  // 0 has two meanings. As a result it leaves the choice to the grid; as a number in the file it
  // is just below the range and becomes 1. Likewise 9 becomes 4 and 2.9 becomes 2, while "3" is
  // text, not a number, and gives 0.
  const struct {
    const char* json;
    int columns;
  } cases[] = {
      {R"({})", 0},
      {R"({"grid_columns": "auto"})", 0},
      {R"({"grid_columns": 3})", 3},
      {R"({"grid_columns": 1})", 1},
      {R"({"grid_columns": 0})", 1},
      {R"({"grid_columns": 9})", 4},
      {R"({"grid_columns": -1e300})", 1},
      {R"({"grid_columns": 2.9})", 2},
      {R"({"grid_columns": "3"})", 0},
      {R"({"grid_columns": null})", 0},
      {R"([3])", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(grid_columns_from_settings(Settings::parse(c.json)), c.columns) << c.json;

  Settings record = Settings::parse(R"({"save_path": "out"})");
  store_grid_columns(record, 3);
  EXPECT_EQ(record.dump(), R"({"save_path":"out","grid_columns":3})");
  EXPECT_EQ(grid_columns_from_settings(record), 3);
  // Written as "auto" and not as 0, because a stored 0 would read back as one column.
  store_grid_columns(record, 0);
  EXPECT_EQ(record.dump(), R"({"save_path":"out","grid_columns":"auto"})");
  EXPECT_EQ(grid_columns_from_settings(record), 0);
}

// "review_folders": the strings of a list, nothing else; stored as a list at the end.
TEST(ReviewFolders, ReadAsStringsAndStoredAtTheEnd) {
  // Unusable entries are dropped and the rest move up, so five entries give two folders here.
  // Captions and camera identities differ: their positions carry meaning and are kept.
  const struct {
    const char* json;
    std::vector<std::string> folders;
  } cases[] = {
      {R"({})", {}},
      {R"({"review_folders": "/mnt/garage"})", {}},
      {R"({"review_folders": ["/mnt/garage", "", 7, null, "../shed"]})",
       {"/mnt/garage", "../shed"}},
      {R"([["/mnt/garage"]])", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(review_folders_from_settings(Settings::parse(c.json)), c.folders) << c.json;

  Settings record = Settings::parse(R"({"save_path": "out"})");
  store_review_folders(record, {"/mnt/garage", "shed"});
  EXPECT_EQ(record.dump(), R"({"save_path":"out","review_folders":["/mnt/garage","shed"]})");
  // Clearing leaves an empty list under the key and does not remove the key.
  store_review_folders(record, {});
  EXPECT_EQ(record.dump(), R"({"save_path":"out","review_folders":[]})");
}

// The index ties an identity to its camera, so an entry of a wrong type becomes an empty string
// and is not dropped: five entries give five strings. A value that is not a list gives none.
TEST(CameraIds, OnlyStringsAreIdentitiesAndTheRestKeepTheirPlaces) {
  const struct {
    const char* json;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({})", {}},
      {R"({"camera_ids": "usb-1"})", {}},
      {R"({"camera_ids": ["usb-1", null, 7, {"a": 1}, "usb-2"]})", {"usb-1", "", "", "", "usb-2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(camera_ids_from_settings(Settings::parse(c.json)), c.ids) << c.json;
}

TEST(CameraIds, StoringWritesThePlacesWithCamerasAndKeepsTheOthers) {
  // Place 1 has no camera now: its entry, even one of a wrong type, stays for its camera.
  Settings record = Settings::parse(R"({"camera_labels": ["Door"], "camera_ids": ["a", 7, "c"]})");
  // A string is written, nullopt leaves the entry as it is, and an empty string writes null. So
  // "a" becomes "c", the 7 stays, "c" becomes "a", and a fourth entry is added as null.
  store_camera_ids(record, {std::string("c"), std::nullopt, std::string("a"), std::string("")});
  EXPECT_EQ(record.dump(), R"({"camera_labels":["Door"],"camera_ids":["c",7,"a",null]})");

  Settings fresh = Settings::parse(R"({"camera_ids": "not a list", "save_path": "out"})");
  // The text under the key cannot hold positions, so a list takes over its place in the record.
  // Position 0 has no entry to keep and is filled with null, so that "usb-2" lands at position 1.
  store_camera_ids(fresh, {std::nullopt, std::string("usb-2")});
  EXPECT_EQ(fresh.dump(), R"({"camera_ids":[null,"usb-2"],"save_path":"out"})");

  // Cameras that cannot say their port add nothing to a file without the key.
  Settings none = Settings::parse(R"({"save_path": "out"})");
  // Neither argument holds an identity, so the key is not created just to hold nulls.
  store_camera_ids(none, {std::string(""), std::nullopt});
  EXPECT_EQ(none.dump(), R"({"save_path":"out"})");
}

TEST(CameraControls, KeptPerCameraWithStrayEntriesIgnoredAndLeftInPlace) {
  // Whole numbers that fit an int are usable, and so are booleans, with false read as 0. The text,
  // 1.5 and 99999999999 are passed over, and the list under "usb-2" counts as no controls.
  Settings record = Settings::parse(R"({"camera_controls": {
      "usb-1": {"brightness": 12, "white_balance_automatic": false, "gain": "high",
                "zoom": 1.5, "huge": 99999999999},
      "usb-2": [1, 2]}})");
  EXPECT_EQ(camera_controls_from_settings(record, "usb-1"),
            (ControlValues{{"brightness", 12}, {"white_balance_automatic", 0}}));
  EXPECT_TRUE(camera_controls_from_settings(record, "usb-2").empty());
  EXPECT_TRUE(camera_controls_from_settings(record, "usb-3").empty());
  EXPECT_TRUE(
      camera_controls_from_settings(Settings::parse(R"({"camera_controls": 3})"), "usb-1").empty());

  // Three kinds of change follow: a new value for a known control, nullopt to remove one, and a
  // value for a camera that has no entry yet.
  store_camera_control(record, "usb-1", "brightness", 20);
  store_camera_control(record, "usb-1", "white_balance_automatic", std::nullopt);
  store_camera_control(record, "usb-3", "focus_absolute", 40);
  // The entries passed over when reading are still there, and the new camera comes last. The two
  // raw literals join into one text, so the comma at the end of the first belongs to the JSON.
  EXPECT_EQ(record["camera_controls"].dump(),
            R"({"usb-1":{"brightness":20,"gain":"high","zoom":1.5,"huge":99999999999},)"
            R"("usb-2":[1,2],"usb-3":{"focus_absolute":40}})");
}

// --- the dialog's texts ----------------------------------------------------------------------

struct NumberCase {
  const char* text;
  // Empty when the text is no whole number, which lets the caller choose a fallback. A number too
  // large for int still has a value.
  std::optional<int> value;
};

class WholeNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumber, ReadsOnlySignedDecimalDigits) {
  EXPECT_EQ(parse_whole_number(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Size is judged by value and not by length: the long run of zeros before 12 still gives 12, while
// digits that do not fit are held at INT_MAX or INT_MIN. A sign must be followed directly by a
// digit, so "+", "--1" and "- 1" are rejected. White space is cut at the ends only, so "1 2" is no
// number. Literals are split after an escape such as \xa0 because a following digit would be read
// as part of it.
INSTANTIATE_TEST_SUITE_P(
    Texts, WholeNumber,
    ::testing::Values(NumberCase{"0", 0}, NumberCase{"15", 15}, NumberCase{"-3", -3},
                      NumberCase{"+7", 7}, NumberCase{"-0", 0}, NumberCase{"007", 7},
                      NumberCase{" 42 ", 42}, NumberCase{"\t-8\r\n", -8},
                      NumberCase{"2147483647", INT_MAX}, NumberCase{"-2147483648", INT_MIN},
                      // Too large for int: held at its limits.
                      NumberCase{"2147483648", INT_MAX}, NumberCase{"-2147483649", INT_MIN},
                      NumberCase{"99999999999999999999999999999999", INT_MAX},
                      NumberCase{"-00000000000000000000000000000000099999999999999999999", INT_MIN},
                      NumberCase{"000000000000000000000000000000000000000012", 12},
                      // Not whole numbers.
                      NumberCase{"", std::nullopt}, NumberCase{"   ", std::nullopt},
                      NumberCase{"7.5", std::nullopt}, NumberCase{"7.", std::nullopt},
                      NumberCase{".5", std::nullopt}, NumberCase{"abc", std::nullopt},
                      NumberCase{"12abc", std::nullopt}, NumberCase{"1 2", std::nullopt},
                      NumberCase{"+", std::nullopt}, NumberCase{"-", std::nullopt},
                      NumberCase{"--1", std::nullopt}, NumberCase{"+-1", std::nullopt},
                      NumberCase{"- 1", std::nullopt}, NumberCase{"1e3", std::nullopt},
                      NumberCase{"0x10", std::nullopt}, NumberCase{"1_000", std::nullopt},
                      NumberCase{"1,000", std::nullopt}, NumberCase{"\xd9\xa3", std::nullopt},
                      // Unicode white space around the number is white space too.
                      NumberCase{"\xc2\xa0"
                                 "12\xe3\x80\x80",
                                 12},
                      NumberCase{"\xe2\x80\xaf-4\xc2\x85", -4},
                      NumberCase{"1\xc2\xa0"
                                 "2",
                                 std::nullopt}));

struct LabelsCase {
  const char* text;
  Labels labels;
};

class SplitLabels : public ::testing::TestWithParam<LabelsCase> {};

TEST_P(SplitLabels, TrimsPiecesKeepsEmptyOnesInPlaceAndDropsTrailingOnes) {
  EXPECT_EQ(split_labels(GetParam().text), GetParam().labels) << '"' << GetParam().text << '"';
}

// "Front,,Back," splits into "Front", "", "Back" and "". Empty pieces after the last caption are
// dropped, but an earlier one holds the place of its camera. " , ,, " has nothing but empty pieces
// and gives an empty list. A semicolon does not separate, so "a;b" stays one caption.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitLabels,
    ::testing::Values(LabelsCase{"Front,,Back,", {"Front", "", "Back"}}, LabelsCase{"", {}},
                      LabelsCase{" , ,, ", {}}, LabelsCase{"Solo", {"Solo"}},
                      LabelsCase{" Front door ,\tBack\n", {"Front door", "Back"}},
                      LabelsCase{",Küche", {"", "Küche"}}, LabelsCase{"a;b,c", {"a;b", "c"}},
                      LabelsCase{" , Door", {"", "Door"}}, LabelsCase{"A,,,B", {"A", "", "", "B"}},
                      // No-break, ideographic, em and narrow no-break spaces around pieces.
                      LabelsCase{"\xc2\xa0"
                                 "Front\xc2\xa0,\xe3\x80\x80,\xe2\x80\x83"
                                 "Back\xe2\x80\xaf",
                                 {"Front", "", "Back"}},
                      // Inside a piece they stay, as ASCII spaces do.
                      LabelsCase{"Front\xc2\xa0"
                                 "door",
                                 {"Front\xc2\xa0"
                                  "door"}}));

// What the dialog shows reads back as the same list, but for the empty captions at its end.
TEST(JoinLabels, ReadsBackThroughSplitLabels) {
  const struct {
    Labels shown;
    const char* text;
    // Kept apart from shown because empty captions at the end do not survive: {"Door", ""} is
    // written as "Door," and comes back as {"Door"}.
    Labels read_back;
  } cases[] = {
      {{}, "", {}},
      {{"", "Door"}, ",Door", {"", "Door"}},
      {{"A", "", "B"}, "A,,B", {"A", "", "B"}},
      {{"Door", ""}, "Door,", {"Door"}},
      {{"", ""}, ",", {}},
      {{"K\xc3\xbc"
        "che",
        "\xe6\x9d\xb1"},
       "K\xc3\xbc"
       "che,\xe6\x9d\xb1",
       {"K\xc3\xbc"
        "che",
        "\xe6\x9d\xb1"}},
  };
  for (const auto& c : cases) {
    // The text is checked on its own first, so that a mistake in join_labels cannot be hidden by a
    // matching one in split_labels.
    EXPECT_EQ(join_labels(c.shown), c.text);
    EXPECT_EQ(split_labels(join_labels(c.shown)), c.read_back) << c.text;
  }
}

struct TrimCase {
  const char* text;
  const char* trimmed;
};

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, CutsUnicodeWhiteSpaceFromBothEndsOnly) {
  EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed) << '"' << GetParam().text << '"';
}

// White space is matched as whole UTF-8 characters: 0xA0 counts as the second byte of 0xC2 0xA0
// but not alone, so the last row keeps it. Cutting single bytes could also damage a letter whose
// encoding ends in such a byte. Text made up only of white space becomes empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrimWhiteSpace,
    ::testing::Values(TrimCase{" \t\r\n\v\f", ""}, TrimCase{"\xc2\xa0\xc2\x85\xe1\x9a\x80", ""},
                      TrimCase{"\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x81\x9f", ""},
                      TrimCase{"\xe3\x80\x80K\xc3\xbc"
                               "che\xc2\xa0",
                               "K\xc3\xbc"
                               "che"},
                      // Not white space: zero-width space, byte-order mark, a lone 0xA0 byte.
                      TrimCase{"\xe2\x80\x8bx", "\xe2\x80\x8bx"},
                      TrimCase{"x\xef\xbb\xbf", "x\xef\xbb\xbf"}, TrimCase{"\xa0x", "\xa0x"}));

struct TextsCase {
  const char* name;
  const char* labels;
  const char* path;
  const char* chunk;
  const char* max;
  RecordingConfig expected;
};
void PrintTo(const TextsCase& c, std::ostream* os) { *os << c.name; }

class DialogTexts : public ::testing::TestWithParam<TextsCase> {};

// config_from_texts takes no fallback argument: unusable text gives the initial "recordings", 5
// and 60. The expected captions follow the rules of split_labels, the numbers those of
// parse_whole_number, with the range applied on top.
TEST_P(DialogTexts, BecomeBoundedValuesWithFallbacks) {
  const TextsCase& c = GetParam();
  EXPECT_EQ(config_from_texts(c.labels, c.path, c.chunk, c.max), c.expected);
}

// The limit is treated more strictly than in a file: "90" becomes 60 here, while
// config_from_settings accepts 900. "-99999999999" is a whole number below the range and gives 0,
// whereas "1e300" is no whole number and falls back to 60. The path is trimmed before it is
// judged, so one made only of spaces counts as empty and gives "recordings", and spaces inside a
// path stay.
INSTANTIATE_TEST_SUITE_P(
    Texts, DialogTexts,
    ::testing::Values(
        TextsCase{"Plain", "Front,Back", "out", "15", "30", {{"Front", "Back"}, "out", 15, 30}},
        TextsCase{"EmptyPiecesKeepTheirPlace",
                  "Front,,Back,",
                  "out",
                  "5",
                  "60",
                  {{"Front", "", "Back"}, "out", 5, 60}},
        TextsCase{"ChunkZeroRaisedToOne", "", "out", "0", "60", {{}, "out", 1, 60}},
        TextsCase{"ChunkNegativeRaisedToOne", "", "out", "-3", "60", {{}, "out", 1, 60}},
        TextsCase{"ChunkWordFallsBack", "", "out", "abc", "60", {{}, "out", 5, 60}},
        TextsCase{"ChunkDecimalFallsBack", "", "out", "7.5", "60", {{}, "out", 5, 60}},
        TextsCase{"ChunkCappedAtTenYears",
                  "",
                  "out",
                  "99999999999",
                  "60",
                  {{}, "out", MAX_LENGTH_MINUTES, 60}},
        TextsCase{"ChunkTheClockCannotHold",
                  "",
                  "out",
                  "200000000",
                  "60",
                  {{}, "out", MAX_LENGTH_MINUTES, 60}},
        TextsCase{"ChunkOfTenYears", "", "out", "5259600", "60", {{}, "out", 5259600, 60}},
        TextsCase{"LimitCappedAtSixty", "", "out", "5", "90", {{}, "out", 5, 60}},
        TextsCase{"LimitZeroKept", "", "out", "5", "0", {{}, "out", 5, 0}},
        TextsCase{"LimitNegativeIsZero", "", "out", "5", "-99999999999", {{}, "out", 5, 0}},
        TextsCase{"LimitInExponentFormFallsBack", "", "out", "5", "1e300", {{}, "out", 5, 60}},
        TextsCase{"LimitWordFallsBack", "", "out", "5", "xyz", {{}, "out", 5, 60}},
        TextsCase{"LimitEmptyFallsBack", "", "out", "5", "", {{}, "out", 5, 60}},
        TextsCase{"FolderOfSpaces", "", "   ", "5", "60", {{}, "recordings", 5, 60}},
        TextsCase{"FolderTrimmed", "", "  D:/my video \t", "5", "60", {{}, "D:/my video", 5, 60}},
        TextsCase{"FolderOfNoBreakSpaces",
                  "",
                  "\xc2\xa0\xe2\x80\xaf",
                  "5",
                  "60",
                  {{}, "recordings", 5, 60}},
        TextsCase{"NumbersWithSpaces", "", "out", " 8 ", " 12 ", {{}, "out", 8, 12}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvanta
