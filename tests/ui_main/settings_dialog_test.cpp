// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "settings_manager/autostart.h"
#include "ui_fixture.h"
#include "ui_main/camera_widget.h"
#include "ui_main/main_window.h"
#include "ui_main/settings_dialog.h"

namespace orvanta {
namespace {

using test::read_text;

// Settings that hold `config` and the defaults otherwise.
AppSettings with_values(const RecordingConfig& config) {
  AppSettings settings;
  settings.set_recording(config);
  return settings;
}

// The rig, the clock and dir are inherited from UiTest. Tests name settings.json by a relative
// path, so they depend on the working directory being the test's own.
class SettingsDialogTest : public test::UiTest {
 protected:
  // Cameras are added before the window is built, so its search can find them. They stay in the
  // rig when a window is destroyed: a later call with 0 adds none but still gets the earlier ones,
  // which is how a restart with the same cameras is made.
  std::unique_ptr<MainWindow> window_with_cameras(int count) {
    for (int i = 0; i < count; ++i) rig.add(i);
    return test::searched_window(rig.factory(), clock);
  }
  // Types a caption into the tile's Edit dialog and accepts it.
  static void edit(CameraWidget& tile, const QString& caption) {
    // Armed before the click, because the callers check the new caption as soon as edit returns.
    // The caption is captured by value, so the handler does not depend on the caller's reference.
    test::when_modal<QInputDialog>([caption](QInputDialog* dialog) {
      dialog->setTextValue(caption);
      dialog->accept();
    });
    test::part<QPushButton>(tile, "btn_edit")->click();
  }
};

TEST_F(SettingsDialogTest, FieldsStartFromTheWindowsValuesInTheirRows) {
  RecordingConfig current{{"Front", "Back"}, "clips", 7, 45};
  SettingsDialog dialog(with_values(current), nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Settings");
  EXPECT_EQ(dialog.minimumWidth(), 420);
  EXPECT_EQ(dialog.edit_labels->text(), "Front,Back");
  EXPECT_EQ(dialog.edit_path->text(), QDir::current().absoluteFilePath("clips"));
  EXPECT_EQ(dialog.edit_chunk->text(), "7");
  EXPECT_EQ(dialog.edit_max->text(), "45");
  EXPECT_EQ(dialog.btn_ok->text(), "OK");
  EXPECT_EQ(dialog.btn_cancel->text(), "Cancel");
  EXPECT_EQ(dialog.btn_browse->text(), "Browse");
  auto* form = dialog.findChild<QFormLayout*>("recording_form");
  ASSERT_NE(form, nullptr);
  const char* rows[] = {"Camera labels (comma-separated)",
                        "Recording folder",
                        "Chunk minutes (>=1)",
                        "Max session minutes (<=60)",
                        "Keep free on disk (MB)",
                        "Delete recordings older than (days)"};
  for (int row = 0; row < 6; ++row) {
    auto* text = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), rows[row]);
  }
  // The ranges the numbers are brought into, where the user reads the fields.
  EXPECT_EQ(dialog.hint->text(),
            "Chunks last 1 to 5259600 minutes (10 years), and end with their session. The "
            "session limit is 0 to 60 minutes; 0 records nothing. While recording, the oldest "
            "recordings are deleted to keep up to 1000000000 MB free and after 1 to 36525 days; "
            "0 deletes nothing.");
}

// What the hint says is what the fields take: the ends of each range it gives are kept as
// typed, and a number beyond an end comes back as that end. A limit above 60 from the file
// is named, and stays while its field is left alone.
TEST_F(SettingsDialogTest, HintsSayTheRangesTheFieldsTake) {
  SettingsDialog dialog(with_values(RecordingConfig{}), nullptr);
  const QString hint = dialog.hint->text();
  const struct {
    const char* pattern;
    QLineEdit* field;
    int RecordingConfig::*value;
  } ranges[] = {
      {"Chunks last (\\d+) to (\\d+) minutes", dialog.edit_chunk, &RecordingConfig::chunk_minutes},
      {"session limit is (\\d+) to (\\d+) minutes", dialog.edit_max, &RecordingConfig::max_minutes},
  };
  for (const auto& range : ranges) {
    const QRegularExpressionMatch said = QRegularExpression(range.pattern).match(hint);
    ASSERT_TRUE(said.hasMatch()) << range.pattern << " in " << hint.toStdString();
    const int low = said.captured(1).toInt(), high = said.captured(2).toInt();
    const std::pair<int, int> typed_and_taken[] = {
        {low, low}, {high, high}, {low - 1, low}, {high + 1, high}};
    for (const auto& [typed, taken] : typed_and_taken) {
      range.field->setText(QString::number(typed));
      EXPECT_EQ(dialog.get_values().*range.value, taken) << range.pattern << " typed " << typed;
    }
    range.field->setText("5");
  }

  SettingsDialog longer(with_values(RecordingConfig{{}, "recordings", 5, 120}), nullptr);
  EXPECT_TRUE(longer.hint->text().contains(
      "0 to 60 minutes (the 120 from the settings file stays while left as it is);"));
  EXPECT_EQ(longer.get_values().max_minutes, 120);
}

// The folder is shown where it is, in full; left as it is, it stays as the settings hold it,
// relative or not; edited, it is what was typed.
TEST_F(SettingsDialogTest, FolderIsShownInFullAndKeptAsHeld) {
  const struct {
    const char* held;
    QString shown;
  } cases[] = {
      {"recordings", QDir::current().absoluteFilePath("recordings")},
      {"./old/../cams/", QDir::current().absoluteFilePath("cams")},
      {"/data/cams", "/data/cams"},
  };
  for (const auto& c : cases) {
    SettingsDialog dialog(with_values(RecordingConfig{{}, c.held, 5, 60}), nullptr);
    EXPECT_EQ(dialog.edit_path->text(), c.shown) << c.held;
    EXPECT_EQ(dialog.get_values().save_path, c.held);
    dialog.edit_path->setText("clips");
    EXPECT_EQ(dialog.get_values().save_path, "clips") << c.held;
  }
}

TEST_F(SettingsDialogTest, GetValuesTable) {
  struct Case {
    const char *labels, *path, *chunk, *max;
    std::vector<std::string> want_labels;
    const char* want_path;
    int want_chunk, want_max;
  } cases[] = {
      {"Front,,Back,", "clips", "15", "90", {"Front", "", "Back"}, "clips", 15, 60},
      {"", "   ", "0", "0", {}, "recordings", 1, 0},
      {" a , b ", " x ", "-3", "xyz", {"a", "b"}, "x", 1, 60},
      {",", "y", "abc", "30", {}, "y", 5, 30},
      {"c", "z", "7.5", "", {"c"}, "z", 5, 60},
      {",Door", "z", "200000000", "-5", {"", "Door"}, "z", MAX_LENGTH_MINUTES, 0},
  };
  for (const Case& c : cases) {
    SettingsDialog dialog(with_values(RecordingConfig{}), nullptr);
    dialog.edit_labels->setText(c.labels);
    dialog.edit_path->setText(c.path);
    dialog.edit_chunk->setText(c.chunk);
    dialog.edit_max->setText(c.max);
    const RecordingConfig got = dialog.get_values();
    EXPECT_EQ(got.camera_labels, c.want_labels) << c.labels;
    EXPECT_EQ(got.save_path, c.want_path) << c.path;
    EXPECT_EQ(got.chunk_minutes, c.want_chunk) << c.chunk;
    EXPECT_EQ(got.max_minutes, c.want_max) << c.max;
  }
}

TEST_F(SettingsDialogTest, AcceptAppliesSavesAndRelabelsByPosition) {
  auto window = window_with_cameras(4);
  edit(*window->camera_widgets[1], "Edited");
  edit(*window->camera_widgets[3], "Edited");
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    // Captions typed on the tiles are listed, each in its place.
    EXPECT_EQ(dialog->edit_labels->text(), ",Edited,,Edited");
    dialog->edit_labels->setText("Front,,Back");
    dialog->edit_path->setText("clips");
    dialog->edit_chunk->setText("8");
    dialog->edit_max->setText("30");
    QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);

  EXPECT_EQ(window->settings().camera_labels, (std::vector<std::string>{"Front", "", "Back"}));
  EXPECT_EQ(window->settings().save_path, "clips");
  EXPECT_EQ(window->settings().chunk_minutes, 8);
  EXPECT_EQ(window->settings().max_minutes, 30);
  EXPECT_EQ(window->camera_widgets[0]->findChild<QLabel*>("label")->text(), "Front");
  // An empty caption keeps its place: that camera shows its own name, the next one "Back".
  EXPECT_EQ(window->camera_widgets[1]->findChild<QLabel*>("label")->text(), "Cam 1");
  EXPECT_EQ(window->camera_widgets[2]->label_text(), "Back");
  // Its caption was taken out of the list: the camera shows its own name, as after a restart.
  EXPECT_EQ(window->camera_widgets[3]->label_text(), "Cam 3");
  EXPECT_EQ(read_text("settings.json"),
            "{\n"
            "  \"camera_labels\": [\n"
            "    \"Front\",\n"
            "    \"\",\n"
            "    \"Back\"\n"
            "  ],\n"
            "  \"save_path\": \"clips\",\n"
            "  \"record_chunk_minutes\": 8,\n"
            "  \"max_record_minutes\": 30,\n"
            "  \"window_geometry\": null\n"
            "}");
}

// Opening the settings and pressing OK without a change leaves the file as it was, byte for
// byte, whatever its captions and numbers are; the dialog shows each caption in its place.
TEST_F(SettingsDialogTest, OkWithoutAChangeKeepsTheFileExactly) {
  const struct {
    const char* labels_json;  // the file's "camera_labels" value, in the saved layout
    const char* shown;        // edit_labels
    const char* tile0;
    const char* tile1;
  } cases[] = {
      {"[\n    \"\",\n    \"Door\"\n  ]", ",Door", "Cam 0", "Door"},
      {"[\n    \"A\",\n    \"\",\n    \"B\"\n  ]", "A,,B", "A", "Cam 1"},
      {"[\n    \"Door\",\n    \"\"\n  ]", "Door,", "Door", "Cam 1"},
      {"[\n    \"Front, left\",\n    \"Back\"\n  ]", "Front, left,Back", "Front, left", "Back"},
      {"[\n    \" Door \"\n  ]", " Door ", " Door ", "Cam 1"},
      {"[\n    null,\n    \"Yard\",\n    5,\n    {\n      \"x\": \"y\"\n    }\n  ]", ",Yard,,",
       "Cam 0", "Yard"},
      {"\"Front\"", "", "Cam 0", "Cam 1"},
  };
  for (const auto& c : cases) {
    // Numbers the dialog would read differently too: a real, a limit above its 60, and
    // lengths beyond what the recorder's clock can hold.
    const std::string file = std::string("{\n  \"camera_labels\": ") + c.labels_json +
                             ",\n"
                             "  \"save_path\": \" clips \",\n"
                             "  \"record_chunk_minutes\": 1e+300,\n"
                             "  \"max_record_minutes\": 120.5,\n"
                             "  \"window_geometry\": null\n"
                             "}";
    test::write_text("settings.json", file);
    auto window = window_with_cameras(2);
    EXPECT_EQ(window->camera_widgets[0]->label_text(), c.tile0) << c.shown;
    EXPECT_EQ(window->camera_widgets[1]->label_text(), c.tile1) << c.shown;
    EXPECT_EQ(window->settings().chunk_minutes, MAX_LENGTH_MINUTES);
    EXPECT_EQ(window->settings().max_minutes, 120);
    test::when_modal<SettingsDialog>([&](SettingsDialog* dialog) {
      EXPECT_EQ(dialog->edit_labels->text(), c.shown);
      EXPECT_EQ(dialog->edit_max->text(), "120");
      QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
    });
    QTest::mouseClick(window->btn_settings, Qt::LeftButton);
    EXPECT_EQ(read_text("settings.json"), file) << c.shown;
    EXPECT_EQ(window->camera_widgets[0]->label_text(), c.tile0) << c.shown;
    EXPECT_EQ(window->camera_widgets[1]->label_text(), c.tile1) << c.shown;
    EXPECT_EQ(window->settings().max_minutes, 120);
    window.reset();
  }
}

// Changing the captions field changes only the captions: each piece in its place.
TEST_F(SettingsDialogTest, EditedCaptionsKeepTheirPlaces) {
  const struct {
    const char* typed;
    std::vector<std::string> saved;
    const char* tile0;
    const char* tile1;
  } cases[] = {
      {",Door", {"", "Door"}, "Cam 0", "Door"},
      {"A,,B", {"A", "", "B"}, "A", "Cam 1"},
      {" Gate , Yard ,,", {"Gate", "Yard"}, "Gate", "Yard"},
  };
  for (const auto& c : cases) {
    test::write_text("settings.json", R"({"camera_labels": ["Old", 7], "max_record_minutes": 90})");
    auto window = window_with_cameras(2);
    test::when_modal<SettingsDialog>([&](SettingsDialog* dialog) {
      dialog->edit_labels->setText(c.typed);
      QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
    });
    QTest::mouseClick(window->btn_settings, Qt::LeftButton);
    EXPECT_EQ(window->settings().camera_labels, c.saved) << c.typed;
    const Settings saved = Settings::parse(read_text("settings.json"));
    EXPECT_EQ(saved["camera_labels"], Settings(c.saved)) << c.typed;
    EXPECT_EQ(saved["max_record_minutes"], 90) << "an untouched field stays";
    EXPECT_EQ(window->camera_widgets[0]->label_text(), c.tile0) << c.typed;
    EXPECT_EQ(window->camera_widgets[1]->label_text(), c.tile1) << c.typed;
    window.reset();
  }
}

TEST_F(SettingsDialogTest, NoBreakAndIdeographicSpacesAreTrimmed) {
  SettingsDialog dialog(with_values(RecordingConfig{}), nullptr);
  dialog.edit_labels->setText(QString::fromUtf8("\u00a0Front\u3000,\u2003Back\u00a0"));
  dialog.edit_path->setText(QString::fromUtf8("\u00a0clips\u202f"));
  dialog.edit_chunk->setText(QString::fromUtf8("\u00a07\u00a0"));
  const RecordingConfig got = dialog.get_values();
  EXPECT_EQ(got.camera_labels, (std::vector<std::string>{"Front", "Back"}));
  EXPECT_EQ(got.save_path, "clips");
  EXPECT_EQ(got.chunk_minutes, 7);
}

// A caption typed with Edit is saved as the dialog saves captions, is listed in the dialog,
// survives its OK (which never puts an older caption back) and a restart.
TEST_F(SettingsDialogTest, CaptionTypedWithEditIsListedAndSurvivesOkAndRestart) {
  // The two escaped bytes are the UTF-8 form of one letter, so the caption also checks that text
  // outside ASCII passes unharmed between the tile, the file and the dialog.
  const std::string door = "Haust\xc3\xbcr Eingang";
  const struct {
    std::string file;                // settings.json before
    int tile;                        // the tile edited
    std::string typed;               // with Edit
    std::string listed;              // the dialog's captions field then
    std::vector<std::string> saved;  // "camera_labels" after the Edit, and after OK
    std::string tile0, tile1;        // the captions after OK and after a restart
  } cases[] = {
      {R"({"theme": "night", "camera_labels": ["Cam 0", "Yard"]})",
       0,
       door,
       door + ",Yard",
       {door, "Yard"},
       door,
       "Yard"},
      {R"({"theme": "night"})",
       1,
       "Gatehouse",
       ",Gatehouse",
       {"", "Gatehouse"},
       "Cam 0",
       "Gatehouse"},
  };
  const auto q = [](const std::string& text) { return QString::fromStdString(text); };
  for (const auto& c : cases) {
    test::write_text("settings.json", c.file);
    auto window = window_with_cameras(2);
    edit(*window->camera_widgets[c.tile], q(c.typed));
    // Read before the settings dialog is opened: the Edit dialog saves by itself and does not wait
    // for OK here.
    Settings saved = Settings::parse(read_text("settings.json"));
    EXPECT_EQ(saved["camera_labels"], Settings(c.saved)) << c.typed;
    EXPECT_EQ(saved["theme"], "night") << "a key the program does not know stays";

    test::when_modal<SettingsDialog>([&](SettingsDialog* dialog) {
      EXPECT_EQ(dialog->edit_labels->text(), q(c.listed));
      // Another field is changed so that OK has something to write; the captions must come through
      // that save as they are.
      dialog->edit_chunk->setText("7");
      QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
    });
    QTest::mouseClick(window->btn_settings, Qt::LeftButton);
    EXPECT_EQ(window->camera_widgets[0]->label_text(), q(c.tile0)) << c.typed;
    EXPECT_EQ(window->camera_widgets[1]->label_text(), q(c.tile1)) << c.typed;
    saved = Settings::parse(read_text("settings.json"));
    EXPECT_EQ(saved["camera_labels"], Settings(c.saved)) << c.typed;
    EXPECT_EQ(saved["record_chunk_minutes"], 7);

    // The first window is destroyed before the next one is built, as in a real restart, so the
    // captions below can come from the file alone. The cameras are still in the rig, so the window
    // is built directly and not through window_with_cameras.
    window.reset();
    auto restarted = test::searched_window(rig.factory(), clock);
    EXPECT_EQ(restarted->camera_widgets[0]->label_text(), q(c.tile0)) << c.typed;
    EXPECT_EQ(restarted->camera_widgets[1]->label_text(), q(c.tile1)) << c.typed;
  }
}

TEST_F(SettingsDialogTest, AcceptKeepsUnknownKeysAndTheFilesOrder) {
  test::write_text("settings.json", R"({"theme": "dark", "max_record_minutes": 20})");
  auto window = window_with_cameras(0);
  EXPECT_EQ(window->settings().max_minutes, 20);
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) { dialog->accept(); });
  window->open_settings();
  const std::string saved = read_text("settings.json");
  EXPECT_LT(saved.find("\"theme\": \"dark\""), saved.find("\"max_record_minutes\": 20"));
  EXPECT_LT(saved.find("\"max_record_minutes\""), saved.find("\"camera_labels\""));
}

TEST_F(SettingsDialogTest, CancelChangesAndSavesNothing) {
  auto window = window_with_cameras(1);
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    dialog->edit_labels->setText("Other");
    dialog->edit_chunk->setText("9");
    QTest::mouseClick(dialog->btn_cancel, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  EXPECT_TRUE(window->settings().camera_labels.empty());
  EXPECT_EQ(window->settings().chunk_minutes, 5);
  EXPECT_EQ(window->camera_widgets[0]->label_text(), "Cam 0");
  EXPECT_FALSE(std::filesystem::exists("settings.json"));
}

TEST_F(SettingsDialogTest, BrowseStartsInTheWorkingDirectoryAndFillsThePath) {
  std::filesystem::create_directory("picked");
  SettingsDialog dialog(with_values(RecordingConfig{{}, "elsewhere", 5, 60}), nullptr);
  QString started_in;
  test::when_modal<QFileDialog>([&](QFileDialog* chooser) {
    started_in = chooser->directory().absolutePath();
    EXPECT_EQ(chooser->windowTitle(), "Select folder");
    chooser->selectFile(QDir::current().absoluteFilePath("picked"));
    QMetaObject::invokeMethod(chooser, "accept");
  });
  dialog.browse_folder();
  EXPECT_EQ(started_in, QDir::current().absolutePath());
  EXPECT_EQ(dialog.edit_path->text(), QDir::current().absoluteFilePath("picked"));

  test::when_modal<QFileDialog>([](QFileDialog* chooser) { chooser->reject(); });
  dialog.browse_folder();
  EXPECT_EQ(dialog.edit_path->text(), QDir::current().absoluteFilePath("picked"));
}

// "Start every camera together" is kept in the settings file on OK and shown again.
TEST_F(SettingsDialogTest, StartTogetherIsKeptAndShownAgain) {
  test::write_text("settings.json", R"({"save_path": "clips"})");
  auto window = window_with_cameras(1);
  EXPECT_FALSE(window->settings().start_together);
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    EXPECT_EQ(dialog->check_together->text(), "Start every camera together");
    EXPECT_FALSE(dialog->check_together->isChecked());
    dialog->check_together->setChecked(true);
    QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  EXPECT_TRUE(window->settings().start_together);
  EXPECT_TRUE(Settings::parse(read_text("settings.json"))["start_together"].get<bool>());
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    EXPECT_TRUE(dialog->check_together->isChecked());
    QTest::mouseClick(dialog->btn_cancel, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
}

// "Record continuously" starts from the settings file, is kept there on OK (added at the
// end the first time) and applies from the next start.
TEST_F(SettingsDialogTest, RecordContinuouslyIsKeptAndShownAgain) {
  test::write_text("settings.json", R"({"save_path": "clips"})");
  auto window = window_with_cameras(1);
  EXPECT_FALSE(window->settings().record_continuously);
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    EXPECT_EQ(dialog->check_continuous->text(), "Record continuously");
    EXPECT_FALSE(dialog->check_continuous->isChecked());
    dialog->check_continuous->setChecked(true);
    QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  EXPECT_TRUE(window->settings().record_continuously);
  EXPECT_TRUE(Settings::parse(read_text("settings.json"))["record_continuously"].get<bool>());

  window.reset();
  window = window_with_cameras(0);
  EXPECT_TRUE(window->settings().record_continuously) << "read back at the next start";
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    EXPECT_TRUE(dialog->check_continuous->isChecked());
    QTest::mouseClick(dialog->btn_cancel, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
}

// The disk's margin and the days kept start from the settings file; what the user types is
// brought into range, text that is no number keeps the value, and only changes are written.
TEST_F(SettingsDialogTest, KeepFreeAndKeepDaysAreReadCheckedAndKept) {
  test::write_text("settings.json", R"({"keep_days": 30})");
  auto window = window_with_cameras(0);
  EXPECT_EQ(window->settings().keep, (KeepSettings{0, 30}));
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    EXPECT_EQ(dialog->edit_keep_free->text(), "0");
    EXPECT_EQ(dialog->edit_keep_days->text(), "30");
    dialog->edit_keep_free->setText(" 2000 ");
    dialog->edit_keep_days->setText("a month");
    QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  EXPECT_EQ(window->settings().keep, (KeepSettings{2000, 30}));
  const Settings saved = Settings::parse(read_text("settings.json"));
  EXPECT_EQ(saved["keep_free_mb"], 2000);
  EXPECT_EQ(saved["keep_days"], 30);

  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    dialog->edit_keep_free->setText("-3");
    dialog->edit_keep_days->setText("99999999999");
    QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  EXPECT_EQ(window->settings().keep, (KeepSettings{0, MAX_KEEP_DAYS}));
}

// "Start Orvanta when I log in" shows whether the entry is there, writes it for this program
// and takes it away again; somebody else's file of that name stays, and the header says why.
TEST_F(SettingsDialogTest, StartAtLoginWritesAndRemovesOnlyItsOwnEntry) {
  if (!autostart_supported()) GTEST_SKIP() << "no autostart entries on this system";
  // Points the autostart folder into the test's own directory for as long as the test runs, so the
  // login entries of whoever runs it are not touched.
  test::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  const std::filesystem::path entry = dir.path() / "config" / "autostart" / "orvanta.desktop";
  auto window = window_with_cameras(1);
  // One round through the dialog: the caller's step looks at the box and may change it, then OK is
  // pressed. The step runs inside the click, so what OK did to the entry can be checked right
  // after the call.
  const auto settings_with = [&](std::function<void(QCheckBox*)> act) {
    test::when_modal<SettingsDialog>([&](SettingsDialog* dialog) {
      act(dialog->check_autostart);
      QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
    });
    QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  };

  settings_with([](QCheckBox* box) {
    // Asks whether the box would show once its dialog does, so the answer does not depend on the
    // dialog already being on the screen.
    EXPECT_TRUE(box->isVisibleTo(box->window()));
    EXPECT_EQ(box->text(), "Start Orvanta when I log in");
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
  });
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(read_text(entry),
            autostart_entry(QCoreApplication::applicationFilePath().toStdString()));
  settings_with([](QCheckBox* box) {
    EXPECT_TRUE(box->isChecked());
    box->setChecked(false);
  });
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Put there after our own entry was removed, so the name is the same but the contents are
  // foreign. The box must stay unchecked even though a file exists: it tells of our entry, not of
  // the file name.
  test::write_text(entry, "[Desktop Entry]\nExec=someone-elses\n");
  settings_with([](QCheckBox* box) {
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
  });
  // Checking the box and pressing OK must leave the foreign file unchanged to the byte, with the
  // refusal reported in the window's status label.
  EXPECT_EQ(read_text(entry), "[Desktop Entry]\nExec=someone-elses\n");
  EXPECT_EQ(window->status_label->text(), QString("Start at login not changed: %1 was not "
                                                  "written by Orvanta")
                                              .arg(QString::fromStdString(entry.string())));
}

// The dialog says which file it edits. For the configuration folder's file a folder typed
// without its full path is in the videos folder's Orvanta, where its recordings are.
TEST_F(SettingsDialogTest, SaysWhereTheFileIsAndTakesFoldersWhereItsRecordingsAre) {
  SettingsDialog here(with_values(RecordingConfig{}), nullptr);
  EXPECT_EQ(here.file_label->text(),
            "Settings file: " + QDir::current().absoluteFilePath("settings.json"));

  AppSettings config_file;
  config_file.place = {dir.path() / "config" / "orvanta" / "settings.json", dir.path() / "videos"};
  config_file.save_path = (dir.path() / "videos" / "recordings").string();
  SettingsDialog dialog(config_file, nullptr);
  EXPECT_EQ(dialog.file_label->text().toStdString(),
            "Settings file: " + config_file.place.file.string());
  EXPECT_EQ(dialog.values().save_path, config_file.save_path);
  dialog.edit_path->setText("clips");
  EXPECT_EQ(dialog.values().save_path, (dir.path() / "videos" / "clips").string());
  dialog.edit_path->setText("/data/cams");
  EXPECT_EQ(dialog.values().save_path, "/data/cams");
}

// A window whose settings are in the configuration folder saves there, making the folder,
// and never in the working directory.
TEST_F(SettingsDialogTest, WindowSavesToTheFileItReadMakingItsFolder) {
  const SettingsPlace place{dir.path() / "config" / "orvanta" / "settings.json",
                            dir.path() / "videos"};
  rig.add(0);
  MainWindow window(rig.factory(), clock, nullptr, place);
  test::wait_for_search(window);
  EXPECT_EQ(window.settings().save_path, (dir.path() / "videos" / "recordings").string());
  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    dialog->edit_chunk->setText("9");
    QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
  });
  QTest::mouseClick(window.btn_settings, Qt::LeftButton);
  ASSERT_TRUE(std::filesystem::exists(place.file));
  EXPECT_FALSE(std::filesystem::exists("settings.json"));
  const Settings saved = Settings::parse(read_text(place.file));
  EXPECT_EQ(saved["record_chunk_minutes"], 9);
  EXPECT_EQ(saved["save_path"], (dir.path() / "videos" / "recordings").string());
}

// The dialog gives back the settings it was given with its fields' and boxes' values; what
// it does not show (modes, identities, controls, columns) comes back as it was.
TEST_F(SettingsDialogTest, ValuesAreAnEditedCopy) {
  AppSettings current = with_values(RecordingConfig{{"Front"}, "clips", 7, 45});
  current.camera_modes = {CameraMode{640, 480, 30, "YUYV"}};
  current.camera_ids = {"usb-1"};
  current.camera_controls = {{"usb-1", {{"brightness", 3}}}};
  current.grid_columns = 3;
  current.keep = {100, 7};
  current.record_continuously = true;
  SettingsDialog dialog(current, nullptr, /*at_login=*/true);
  EXPECT_TRUE(dialog.check_continuous->isChecked());
  EXPECT_FALSE(dialog.check_timestamp->isChecked());
  EXPECT_TRUE(dialog.start_at_login());
  dialog.check_continuous->setChecked(false);
  dialog.check_timestamp->setChecked(true);
  dialog.edit_keep_days->setText("9");
  dialog.edit_labels->setText("Gate,Door");
  const AppSettings got = dialog.values();
  EXPECT_FALSE(got.record_continuously);
  EXPECT_TRUE(got.burn_timestamp);
  EXPECT_EQ(got.keep, (KeepSettings{100, 9}));
  EXPECT_EQ(got.camera_labels, (std::vector<std::string>{"Gate", "Door"}));
  EXPECT_EQ(got.save_path, "clips");
  EXPECT_EQ(got.chunk_minutes, 7);
  EXPECT_EQ(got.camera_modes, current.camera_modes);
  EXPECT_EQ(got.camera_ids, current.camera_ids);
  EXPECT_EQ(got.camera_controls, current.camera_controls);
  EXPECT_EQ(got.grid_columns, 3);
  EXPECT_EQ(got.video_codec, VideoCodec::Mpeg4);
}

// The codec is chosen from what is written, each with what it costs shown under the choice;
// a file's choice is kept while the choice is left alone.
TEST_F(SettingsDialogTest, CodecChoiceSaysWhatEachCosts) {
  const struct {
    VideoCodec current;
    int offered;
    const char* cost;
  } cases[] = {
      {VideoCodec::Mpeg4, 3, "MPEG-4: least CPU, plays in desktop players"},
      {VideoCodec::H264, 3,
       "H.264: about three times the CPU without a hardware encoder, plays everywhere"},
      {VideoCodec::Camera, 3, CAMERA_STREAM_COST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(video_codec_name(c.current));
    AppSettings current = with_values(RecordingConfig{{}, "clips", 5, 60});
    current.video_codec = c.current;
    SettingsDialog dialog(current, nullptr);
    auto* combo = dialog.findChild<QComboBox*>("combo_codec");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), c.offered);
    EXPECT_EQ(dialog.findChild<QLabel*>("codec_cost")->text().toStdString(), c.cost);
    EXPECT_EQ(dialog.values().video_codec, c.current);
    combo->setCurrentIndex(combo->findText("H.264"));
    EXPECT_EQ(dialog.values().video_codec, VideoCodec::H264);
    EXPECT_EQ(dialog.codec_cost->text().toStdString(),
              "H.264: about three times the CPU without a hardware encoder, plays everywhere");
  }
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

// Events settings that exercise the page: passwords in both URLs, a command whose words need
// quoting, a kind the page does not offer.
EventSettings some_events() {
  EventSettings events;
  events.station_name = "garage";
  events.quiet_seconds = 90;
  events.command = {"/usr/local/bin/on event", "it's", "plain", ""};
  events.webhook = "https://hook:s3cret@example.org/in";
  events.webhook_snapshots = true;
  events.mqtt_url = "mqtt://me:p%40ss@broker:1883";
  events.mqtt_ca_file = "/etc/ca.pem";
  events.desktop_events = {"future_kind", "camera_lost"};
  return events;
}

TEST_F(SettingsDialogTest, EventsPageShowsPasswordsMaskedAndGivesBackWhatWasLeft) {
  AppSettings settings;
  settings.events = some_events();
  SettingsDialog dialog(settings, nullptr);
  EXPECT_EQ(dialog.edit_webhook->text(), "https://hook:***@example.org/in");
  EXPECT_EQ(dialog.edit_mqtt->text(), "mqtt://me:***@broker:1883");
  EXPECT_EQ(dialog.edit_command->text(), "'/usr/local/bin/on event' 'it'\\''s' plain ''");
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("desktop_camera_lost")->isChecked());
  EXPECT_FALSE(dialog.findChild<QCheckBox*>("desktop_camera_back")->isChecked());
  EXPECT_EQ(dialog.findChild<QLabel*>("events_note")->text(),
            "Events settings take effect at the next start");
  // Untouched: exactly what it was built from.
  EXPECT_EQ(dialog.values().events, settings.events);

  // The command as typed splits back into the same words once edited and restored.
  dialog.edit_command->setText(dialog.edit_command->text() + " x");
  EXPECT_EQ(dialog.values().events.command,
            (std::vector<std::string>{"/usr/local/bin/on event", "it's", "plain", "", "x"}));

  const struct {
    const char* typed;
    const char* kept;
  } urls[] = {
      {"https://hook:***@example.org/in", "https://hook:s3cret@example.org/in"},
      {"https://hook:***@example.org/other", "https://hook:s3cret@example.org/other"},
      {"https://hook:new@example.org/in", "https://hook:new@example.org/in"},
      {"https://example.org/in", "https://example.org/in"},
      {"", ""},
  };
  for (const auto& u : urls) {
    dialog.edit_webhook->setText(u.typed);
    EXPECT_EQ(dialog.values().events.webhook, u.kept) << u.typed;
  }
}

TEST_F(SettingsDialogTest, EventsPageEditsLandInTheFileAndOkUntouchedKeepsIt) {
  // A broker nobody listens at, so that the window's own MQTT destination reaches nothing.
  // In the layout the window writes, so that an OK that changes nothing leaves it as it is.
  test::write_text("settings.json",
                   "{\n  \"station_name\": \"garage\",\n"
                   "  \"mqtt_url\": \"mqtt://me:p%40ss@127.0.0.1:1\",\n"
                   "  \"camera_labels\": [],\n  \"save_path\": \"recordings\",\n"
                   "  \"record_chunk_minutes\": 5,\n  \"max_record_minutes\": 60,\n"
                   "  \"window_geometry\": null\n}");
  auto window = window_with_cameras(1);
  const EventSettings start = window->settings().events;
  ASSERT_EQ(start.mqtt_url, "mqtt://me:p%40ss@127.0.0.1:1");
  const std::string file = read_text("settings.json");

  test::when_modal<SettingsDialog>(
      [](SettingsDialog* dialog) { QTest::mouseClick(dialog->btn_ok, Qt::LeftButton); });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  EXPECT_EQ(read_text("settings.json"), file);
  EXPECT_EQ(window->settings().events, start);

  test::when_modal<SettingsDialog>([](SettingsDialog* dialog) {
    EXPECT_EQ(dialog->edit_mqtt->text(), "mqtt://me:***@127.0.0.1:1");
    dialog->edit_station->setText("shed");
    dialog->edit_quiet->setText("30");
    dialog->edit_mqtt->setText("mqtts://me:***@127.0.0.1:2");
    dialog->check_webhook_snapshots->setChecked(true);
    dialog->findChild<QCheckBox*>("desktop_disk_margin")->setChecked(true);
    QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
  });
  QTest::mouseClick(window->btn_settings, Qt::LeftButton);
  EventSettings expected = start;
  expected.station_name = "shed";
  expected.quiet_seconds = 30;
  expected.mqtt_url = "mqtts://me:p%40ss@127.0.0.1:2";
  expected.webhook_snapshots = true;
  expected.desktop_events = {"disk_margin"};
  EXPECT_EQ(window->settings().events, expected);
  const std::string saved = read_text("settings.json");
  EXPECT_EQ(saved.find("***"), std::string::npos) << saved;
  EXPECT_NE(saved.find("mqtts://me:p%40ss@127.0.0.1:2"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"desktop_events\": [\n    \"disk_margin\""), std::string::npos) << saved;
}

}  // namespace
}  // namespace orvanta
