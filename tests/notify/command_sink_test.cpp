// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/command_sink.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_capture.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// An unclosed quote yields no words at all, not the words before it: "tell 'open" gives an empty
// list, the same answer as blank text. An empty pair of quotes still counts as a word, so the
// empty argument in "tell '' x" is kept.
TEST(SplitCommand, WordsAsAShellSplitsThemWithNothingElse) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/usr/bin/tell", {"/usr/bin/tell"}},
      {"  tell  front\tdoor ", {"tell", "front", "door"}},
      {"tell 'Front door' \"a \\\"b\\\"\" c\\ d", {"tell", "Front door", "a \"b\"", "c d"}},
      {"tell '' x", {"tell", "", "x"}},
      {"tell $HOME *.mp4 a|b", {"tell", "$HOME", "*.mp4", "a|b"}},
      {"tell 'open", {}},
      {"   ", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_command(text), words) << text;
}

#ifndef _WIN32

// The log function handed to a sink points into this fixture, so a sink must be destroyed before
// it. Sinks local to a test body are.
class CommandSinkTest : public ::testing::Test {
 protected:
  // A shell script at `name` in the test's folder, made executable.
  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    // The unnamed stream closes at the end of this statement. That has to come before the script
    // is run, as Linux refuses to execute a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // A file that does not exist yet reads as empty text, so a test can poll for output before the
  // script has created it.
  std::string read(const std::string& name) const {
    std::ifstream in(dir.path() / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  CommandSink::Log log() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex);
      lines.push_back(line);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while a sink goes on logging.
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> hold(mutex);
    return lines;
  }

  // Both times are the same moment: 1797326100250 ms is 09:15:00.250 UTC, or 10:15:00.250 at
  // +01:00. The caption and the snapshot path hold spaces, so a value split on its way to the
  // program would show.
  static Notice camera_notice() {
    Notice notice;
    notice.event = "camera_lost";
    notice.time_ms = 1797326100250;
    notice.time_text = "2026-12-15T10:15:00.250+01:00";
    notice.station = "garage";
    notice.camera = 2;
    notice.caption = "Front door";
    notice.identity = "usb-1.2";
    notice.text = "Camera unplugged";
    notice.snapshot = "/tmp/x y.jpg";
    return notice;
  }

  test::TempDir dir;
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The program gets the notice in its environment and as JSON on its standard input, and
// runs with its arguments as given, without a shell between.
TEST_F(CommandSinkTest, ProgramGetsTheNoticeInItsEnvironmentAndOnItsInput) {
  const std::string out = (dir.path() / "env.txt").string();
  // The eval expands twice: with v=EVENT the first pass makes "echo ORVANTA_EVENT=$ORVANTA_EVENT",
  // and the second puts in the value.
  const std::string program = script("tell.sh",
                                     "for v in EVENT TIME CAMERA CAPTION TEXT SNAPSHOT; do\n"
                                     "  eval \"echo ORVANTA_$v=\\$ORVANTA_$v\"\n"
                                     "done > \"$1\"\n"
                                     "echo \"args=$#:$2\" >> \"$1\"\n"
                                     "cat > \"$1.json\"\n");
  {
    CommandSink sink({program, out, "two words; $HOME"}, log());
    sink.send(camera_notice());
    // The shell creates the JSON file before cat has filled it, so its existence only shows that
    // the last command began. It is parsed after the block, when the program has ended.
    ASSERT_TRUE(test::eventually([&] {
      return fs::exists(out + ".json") && read("env.txt").find("args") != std::string::npos;
    }));
  }  // waits for the program
  EXPECT_EQ(read("env.txt"),
            "ORVANTA_EVENT=camera_lost\n"
            "ORVANTA_TIME=2026-12-15T10:15:00.250+01:00\n"
            "ORVANTA_CAMERA=2\n"
            "ORVANTA_CAPTION=Front door\n"
            "ORVANTA_TEXT=Camera unplugged\n"
            "ORVANTA_SNAPSHOT=/tmp/x y.jpg\n"
            "args=2:two words; $HOME\n");
  const auto json = nlohmann::json::parse(read("env.txt.json"));
  EXPECT_EQ(json, notice_json(camera_notice()));
  EXPECT_EQ(json["caption"], "Front door");
  EXPECT_TRUE(logged().empty());
}

// A program that hangs is killed, with what it started, after its time; a failing one and
// one that cannot start are logged; test() says each in words.
TEST_F(CommandSinkTest, HangingProgramIsKilledAndFailuresAreLogged) {
  // The script notes the process id of its sleep beside itself, in hang.sh.child, then waits, so
  // both processes are alive when the time runs out.
  const std::string hang = script("hang.sh", "sleep 60 &\necho $! > \"$0.child\"\nwait\n");
  {
    CommandSink sink({hang}, log(), std::chrono::milliseconds(300));
    sink.send(camera_notice());
    ASSERT_TRUE(test::eventually([&] { return !logged().empty(); }));
    EXPECT_EQ(logged(),
              std::vector<std::string>{"Events: command for camera_lost killed after 300 ms"});
    // What it started went with it.
    std::string child;
    std::ifstream(hang + ".child") >> child;
    ASSERT_FALSE(child.empty());
    // A killed process keeps its /proc entry until its parent collects it, so state Z, the third
    // word of stat, counts as gone too. If the entry vanishes between the two looks, the state
    // reads as empty and the next poll settles it.
    EXPECT_TRUE(test::eventually([&] {
      return !fs::exists("/proc/" + child) || [&] {
        std::ifstream stat("/proc/" + child + "/stat");
        std::string a, b, state;
        stat >> a >> b >> state;
        return state == "Z";
      }();
    }));
    // The larger limit passed here does not extend the sink's own 300 ms.
    EXPECT_EQ(sink.test(camera_notice(), 10000).text, "killed after 300 ms");
  }
  // With the earlier line left in, the next wait would end at once and the comparison would fail.
  lines.clear();
  const std::string fail = script("fail.sh", "cat > /dev/null\nexit 3\n");
  CommandSink failing({fail}, log());
  failing.send(camera_notice());
  ASSERT_TRUE(test::eventually([&] { return !logged().empty(); }));
  EXPECT_EQ(logged(), std::vector<std::string>{"Events: command for camera_lost: exit status 3"});
  const TestAnswer failed = failing.test(camera_notice(), 5000);
  EXPECT_EQ(failed.text, "exit status 3");
  EXPECT_FALSE(failed.taken);

  CommandSink missing({(dir.path() / "nothing-here").string()}, log());
  EXPECT_EQ(missing.test(camera_notice(), 5000).text, "could not start: No such file or directory");
  // Unlike fail.sh, this one exits without reading its input, and the notice still counts as
  // taken.
  const std::string ok = script("ok.sh", "exit 0\n");
  const TestAnswer done = CommandSink({ok}, log()).test(camera_notice(), 5000);
  EXPECT_EQ(done.text, "exit status 0");
  EXPECT_TRUE(done.taken);
}

// At most three run at once; the others wait their turn, and none is lost.
TEST_F(CommandSinkTest, AtMostThreeRunAtOnceAndTheOthersWait) {
  const std::string times = (dir.path() / "times").string();
  const std::string program = script(
      "slow.sh",
      "echo \"start $(date +%s%N)\" >> \"$1\"\nsleep 0.3\necho \"end $(date +%s%N)\" >> \"$1\"\n");
  {
    CommandSink sink({program, times}, log());
    for (int i = 0; i < 7; ++i) sink.send(camera_notice());
    ASSERT_TRUE(test::eventually(
        [&] {
          std::istringstream in(read("times"));
          int ends = 0;
          // Searching backwards from position 0 can match only at the start of the line.
          for (std::string line; std::getline(in, line);) ends += line.rfind("end ", 0) == 0;
          return ends == 7;
        },
        20000));
  }
  std::istringstream in(read("times"));
  std::vector<std::pair<long long, int>> moments;
  std::string what;
  long long at = 0;
  while (in >> what >> at) moments.push_back({at, what == "start" ? 1 : -1});
  // Pairs with equal times sort by the change, so an end (-1) comes before a start (+1) and a
  // handover in the same instant is not counted as overlap: with three running, the count goes 3,
  // 2, 3, not 3, 4, 3.
  std::sort(moments.begin(), moments.end());
  int running = 0, most = 0, starts = 0;
  for (const auto& [t, change] : moments) {
    running += change;
    most = std::max(most, running);
    starts += change > 0;
  }
  EXPECT_EQ(starts, 7);
  // This needs three to have really overlapped: programs run one by one would give 1.
  EXPECT_EQ(most, 3);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace orvanta
