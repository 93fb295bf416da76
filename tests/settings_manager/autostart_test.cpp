// SPDX-License-Identifier: GPL-2.0-or-later
// The start-at-login entry: what it says, how it quotes the program's path, and that only an
// entry this program wrote is ever replaced or removed.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "settings_manager/autostart.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The search includes the newline before the key, so Exec= counts only at the start of a line, and
// at + 1 steps over that newline. In "[D]\nExec=a\n" the match is at 3 and the next newline at 10,
// giving 6 characters, "Exec=a". An entry without the key gives an empty string.
std::string exec_line(const std::string& entry) {
  const auto at = entry.find("\nExec=");
  if (at == std::string::npos) return "";
  return entry.substr(at + 1, entry.find('\n', at + 1) - at - 1);
}

TEST(AutostartEntry, StartsTheProgramRecordingMinimizedInTheVideosFolder) {
  struct Case {
    const char* program;
    const char* exec;
  };
  const char* flags = " --in-videos-folder --record --minimized";
  for (const Case& c : {
           // Two layers of escaping add up here. Inside quotes a quote, dollar or backslash gets a
           // backslash, then each backslash is doubled for the file, so one backslash in the path
           // ends as four. A percent sign is doubled without needing quotes, and a newline becomes
           // backslash and n, which keeps Exec on one line.
           Case{"/usr/bin/orvanta", "Exec=/usr/bin/orvanta"},
           Case{"/opt/my apps/orvanta", "Exec=\"/opt/my apps/orvanta\""},
           Case{"/home/a\"b/orvanta", "Exec=\"/home/a\\\\\"b/orvanta\""},
           Case{"/home/$USER/orvanta", "Exec=\"/home/\\\\$USER/orvanta\""},
           Case{"/srv/100%/orvanta", "Exec=/srv/100%%/orvanta"},
           Case{"/a\\b/orvanta", "Exec=\"/a\\\\\\\\b/orvanta\""},
           Case{"/odd\nname/orvanta", "Exec=\"/odd\\nname/orvanta\""},
       }) {
    const std::string entry = autostart_entry(c.program);
    EXPECT_EQ(exec_line(entry), std::string(c.exec) + flags) << c.program;
    // Searching backwards from position 0 can match only there, so this tests that the group
    // header opens the file.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    // Ties writing to recognising: were an odd path to break this, set_autostart could no longer
    // replace or remove its own entry.
    EXPECT_TRUE(is_own_autostart_entry(entry)) << c.program;
  }
}

// The marker must be a whole line: CRLF endings pass, but a longer value, a commented marker or a
// matching Name alone does not.
TEST(AutostartEntry, OnlyAnEntryThisProgramWroteIsItsOwn) {
  const struct {
    std::string text;
    bool own;
  } cases[] = {
      {autostart_entry("/usr/bin/orvanta"), true},
      {"[Desktop Entry]\r\nName=Orvanta\r\nX-Orvanta-Autostart=true\r\n", true},
      {"[Desktop Entry]\nType=Application\nName=Orvanta\nExec=orvanta\n", false},
      {"[Desktop Entry]\nX-Orvanta-Autostart=true-ish\n", false},
      {"# X-Orvanta-Autostart=true\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_autostart_entry(c.text), c.own) << c.text;
}

class AutostartFile : public ::testing::Test {
 protected:
  // Declared before entry, whose initializer calls dir.path().
  test::TempDir dir;
  const fs::path entry = dir.path() / "config" / "autostart" / "orvanta.desktop";
};

TEST_F(AutostartFile, TurnsOnAndOffInAFolderMadeIfMissing) {
  EXPECT_FALSE(autostart_enabled(entry));
  // A result that tests false means success, so turning off what is already off is no error.
  EXPECT_FALSE(set_autostart(false, "/usr/bin/orvanta", entry)) << "off while off";
  ASSERT_FALSE(set_autostart(true, "/usr/bin/orvanta", entry));
  EXPECT_EQ(test::read_text(entry), autostart_entry("/usr/bin/orvanta"));
  EXPECT_TRUE(autostart_enabled(entry));
  // On again from another place: the entry follows the program.
  ASSERT_FALSE(set_autostart(true, "/opt/orvanta", entry));
  EXPECT_EQ(test::read_text(entry), autostart_entry("/opt/orvanta"));
  ASSERT_FALSE(set_autostart(false, "/opt/orvanta", entry));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart_enabled(entry));
}

// Somebody else's file of that name, or a link, or a folder: left as it is, both ways.
TEST_F(AutostartFile, LeavesWhatItDidNotWriteAlone) {
  fs::create_directories(entry.parent_path());
  const std::string foreign = "[Desktop Entry]\nName=Orvanta\nExec=orvanta --my-own-flags\n";
  test::write_text(entry, foreign);
  for (bool on : {true, false}) {
    EXPECT_EQ(set_autostart(on, "/usr/bin/orvanta", entry), std::errc::file_exists) << on;
    EXPECT_EQ(test::read_text(entry), foreign);
  }
  EXPECT_FALSE(autostart_enabled(entry));

  fs::remove(entry);
  // The link's target holds a genuine entry, so a refusal can only come from the link itself and
  // not from its text.
  const fs::path own = dir.path() / "own.desktop";
  test::write_text(own, autostart_entry("/usr/bin/orvanta"));
  fs::create_symlink(own, entry);
  EXPECT_FALSE(autostart_enabled(entry)) << "a link is nobody's entry";
  EXPECT_EQ(set_autostart(false, "/usr/bin/orvanta", entry), std::errc::file_exists);
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_TRUE(fs::exists(own));

  // Removes the link, not its target, freeing the name for a folder.
  fs::remove(entry);
  fs::create_directory(entry);
  EXPECT_EQ(set_autostart(true, "/usr/bin/orvanta", entry), std::errc::file_exists);
  EXPECT_TRUE(fs::is_directory(entry));
}

TEST(AutostartPath, FollowsXdgConfigHomeElseTheHomeFolder) {
  {
    // The block destroys this override before the next one is made for the same variable.
    test::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(autostart_path(), fs::path("/tmp/cfg/autostart/orvanta.desktop"));
  }
  // Not absolute: ignored, as the XDG base directory rules ask.
  test::ScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(autostart_path(), fs::path(std::getenv("HOME")) / ".config/autostart/orvanta.desktop");
}

}  // namespace
}  // namespace orvanta
