// How chunk files are named, and how a name already taken is avoided.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_files/chunk_names.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

std::tm make_tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

struct NameCase {
  std::string dir;
  int cam;
  std::tm when;
  std::string expected;
};

TEST(RecorderFileNames, ChunkFileNameJoinsFolderCameraAndStartTime) {
  const std::vector<NameCase> cases = {
      {"rec", 0, make_tm(2026, 12, 15, 10, 15, 0), "rec/cam0_20261215_101500.mp4"},
      {"rec/", 3, make_tm(2027, 1, 2, 3, 4, 5), "rec/cam3_20270102_030405.mp4"},
      {"/var/a b", 7, make_tm(2026, 12, 31, 23, 59, 59), "/var/a b/cam7_20261231_235959.mp4"},
      {"", 12, make_tm(2030, 6, 1, 0, 0, 0), "cam12_20300601_000000.mp4"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(chunk_file_name(c.dir, c.cam, c.when), c.expected) << "dir '" << c.dir << "'";
  }
}

struct FreeCase {
  const char* what;
  // Files already in the folder; a trailing '/' makes a folder, a trailing '@' a dangling link.
  std::vector<std::string> taken;
  std::string asked;
  std::string expected;
};

TEST(RecorderFileNames, FreeFileNameNeverPicksAnExistingName) {
  const std::vector<FreeCase> cases = {
      {"nothing there", {}, "c.mp4", "c.mp4"},
      {"only other files", {"c_1.mp4", "d.mp4"}, "c.mp4", "c.mp4"},
      {"plain taken", {"c.mp4"}, "c.mp4", "c_1.mp4"},
      {"plain and _1 taken", {"c.mp4", "c_1.mp4"}, "c.mp4", "c_2.mp4"},
      {"first gap wins", {"c.mp4", "c_2.mp4"}, "c.mp4", "c_1.mp4"},
      {"a folder counts", {"c.mp4/"}, "c.mp4", "c_1.mp4"},
      {"a dangling link counts", {"c.mp4@"}, "c.mp4", "c_1.mp4"},
      {"no extension", {"c"}, "c", "c_1"},
  };
  for (const FreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    for (const std::string& name : c.taken) {
      const fs::path bare = tmp.path() / name.substr(0, name.size() - 1);
      if (name.back() == '/')
        fs::create_directory(bare);
      else if (name.back() == '@')
        fs::create_symlink(tmp.path() / "nowhere", bare);
      else
        write_text(tmp.path() / name, "x");
    }
    EXPECT_EQ(free_file_name((tmp.path() / c.asked).string()), (tmp.path() / c.expected).string());
  }
}

TEST(RecorderFileNames, FreeFileNameTakesANameInAMissingFolderAsIs) {
  TempDir tmp;
  const std::string path = (tmp.path() / "missing" / "c.mp4").string();
  EXPECT_EQ(free_file_name(path), path);
}

}  // namespace
}  // namespace orvanta::test
