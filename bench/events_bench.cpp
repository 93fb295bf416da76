// SPDX-License-Identifier: GPL-2.0-or-later
// A table printer, not Google Benchmark: what the events cost the real program.
//
//   events_bench [latency_runs] [cpu_seconds] [pairs] [cameras]   (defaults 8 30 3 8)
//
// Starts `orvanta --headless --record` with virtual cameras (their scenes standing still and
// moving in turn), a mosquitto broker on a loopback port, a web hook receiver on loopback and
// a command, and measures
//   1. the time from a scene starting to move (its still file removed) to the retained
//      activity ON at an MQTT subscriber, over `latency_runs` moves of one camera after
//      another, with every destination set;
//   2. the program's own CPU (user + system of all its threads, from /proc), over
//      `cpu_seconds`, with every destination set and with none, in turns (A B A B ...,
//      `pairs` of them), the scenes moving the same way in both, as a share of one core.
// Run it under `taskset -c 0,1` for the figures of a small machine. Linux only.

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net_fixtures.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void touch(const fs::path& file) { std::ofstream(file) << ""; }

// The program in `dir` with `settings`, its output to dir/orvanta.log.
pid_t start_program(const fs::path& dir, const nlohmann::json& settings, int cameras) {
  fs::create_directories(dir / "vcam-control");
  for (int i = 0; i < cameras; ++i)
    touch(dir / "vcam-control" / ("video" + std::to_string(i) + ".still"));
  std::ofstream(dir / "settings.json") << settings.dump();
  std::string devices;
  for (int i = 0; i < cameras; ++i) devices += (i ? "," : "") + std::to_string(i);
  const std::vector<std::string> env_strings = {
      "PATH=/usr/bin:/bin",
      "HOME=" + dir.string(),
      "DISPLAY=",
      "WAYLAND_DISPLAY=",
      std::string("LD_PRELOAD=") + VCAM_LIBRARY,
      "ORVANTA_VCAM=" + devices,
      "ORVANTA_VCAM_CONTROL=" + (dir / "vcam-control").string()};
  std::vector<char*> envp;
  for (const std::string& s : env_strings) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  const std::string log = (dir / "orvanta.log").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    char* argv[] = {const_cast<char*>(ORVANTA_EXECUTABLE), const_cast<char*>("--headless"),
                    const_cast<char*>("--record"), nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

void stop_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// User + system seconds of all of `pid`'s threads so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool recording(const fs::path& dir) {
  std::ifstream in(dir / "orvanta.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("Recording into") != std::string::npos;
}

// The scenes of all cameras move for 4 s, one after another a second apart, then stand still
// for 6 s: the same load of activity starts and ends with or without destinations.
void drive_scenes(const fs::path& control, int cameras, double t_s) {
  for (int i = 0; i < cameras; ++i) {
    const double phase = std::fmod(t_s + i, 10.0);
    const fs::path still = control / ("video" + std::to_string(i) + ".still");
    const bool moving = phase < 4.0;
    if (moving && fs::exists(still)) fs::remove(still);
    if (!moving && !fs::exists(still)) touch(still);
  }
}

std::string percent(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", x);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int latency_runs = argc > 1 ? std::atoi(argv[1]) : 8;
  const int window_s = argc > 2 ? std::atoi(argv[2]) : 30;
  const int pairs = argc > 3 ? std::atoi(argv[3]) : 3;
  const int cameras = argc > 4 ? std::atoi(argv[4]) : 8;
  const fs::path root = fs::temp_directory_path() / ("events-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "broker");

  orvanta::test::Broker broker(
      (root / "broker").string(),
      std::string("user ") + ::getpwuid(::geteuid())->pw_name + "\nallow_anonymous true");
  if (!broker.running()) {
    std::fprintf(stderr, "mosquitto did not start:\n%s\n", broker.log().c_str());
    return 1;
  }
  orvanta::test::HttpReceiver hook;
  orvanta::test::Subscriber live(broker.port());
  const nlohmann::json none = {{"station_name", "bench"}, {"event_quiet_seconds", 0}};
  nlohmann::json all = none;
  all["mqtt_url"] = "mqtt://127.0.0.1:" + std::to_string(broker.port());
  all["event_webhook"] = hook.url();
  all["event_webhook_snapshots"] = true;
  all["event_command"] = nlohmann::json::array({"/bin/true"});

  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  std::printf("events_bench: %d cameras, %d cores allowed\n", cameras, cores);

  // 1. Scene moving to activity ON at the subscriber.
  if (latency_runs > 0) {
    const fs::path dir = root / "latency";
    const pid_t pid = start_program(dir, all, cameras);
    const auto up = Clock::now() + 30s;
    while (!recording(dir) && Clock::now() < up) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(4s);  // the still scenes settle in the activity's background
    std::vector<double> ms;
    for (int run = 0; run < latency_runs; ++run) {
      const int cam = run % cameras;
      const std::string topic = "orvanta/bench/cam" + std::to_string(cam) + "/activity";
      const fs::path still = dir / "vcam-control" / ("video" + std::to_string(cam) + ".still");
      const std::size_t before = live.messages().size();
      fs::remove(still);
      const Clock::time_point moved = Clock::now();
      const bool on = orvanta::test::eventually(
          [&] {
            const auto messages = live.messages();
            for (std::size_t i = before; i < messages.size(); ++i)
              if (messages[i].topic == topic && messages[i].payload == "ON") {
                ms.push_back(
                    std::chrono::duration<double, std::milli>(messages[i].at - moved).count());
                return true;
              }
            return false;
          },
          10s);
      if (!on) std::printf("  run %d: no activity ON within 10 s\n", run);
      std::this_thread::sleep_for(2s);
      touch(still);
      live.wait_for(topic, "OFF", 15s);
    }
    stop_program(pid);
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
      std::printf(
          "scene moving -> MQTT activity ON: median %.0f ms, min %.0f ms, max %.0f ms "
          "over %zu runs\n",
          ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
  }

  // 2. CPU with every destination and with none, in turns.
  std::vector<double> with, without;
  for (int pair = 0; pair < pairs; ++pair) {
    for (const bool destinations : {true, false}) {
      const fs::path dir = root / ((destinations ? "all-" : "none-") + std::to_string(pair));
      const pid_t pid = start_program(dir, destinations ? all : none, cameras);
      const auto up = Clock::now() + 30s;
      while (!recording(dir) && Clock::now() < up) std::this_thread::sleep_for(100ms);
      std::this_thread::sleep_for(5s);  // start-up left out
      const Clock::time_point from = Clock::now();
      const double cpu_from = cpu_seconds(pid);
      for (;;) {
        const double t = std::chrono::duration<double>(Clock::now() - from).count();
        if (t >= window_s) break;
        drive_scenes(dir / "vcam-control", cameras, t);
        std::this_thread::sleep_for(50ms);
      }
      const double cpu = cpu_seconds(pid) - cpu_from;
      const double wall = std::chrono::duration<double>(Clock::now() - from).count();
      stop_program(pid);
      (destinations ? with : without).push_back(100.0 * cpu / wall);
      std::printf("  pair %d, %s: %s of a core\n", pair, destinations ? "all destinations" : "none",
                  percent(100.0 * cpu / wall).c_str());
    }
  }
  if (!with.empty()) {
    std::vector<double> ratio, extra;
    for (std::size_t i = 0; i < with.size(); ++i) {
      ratio.push_back(with[i] / without[i]);
      extra.push_back(with[i] - without[i]);
    }
    std::sort(with.begin(), with.end());
    std::sort(without.begin(), without.end());
    std::sort(ratio.begin(), ratio.end());
    std::sort(extra.begin(), extra.end());
    std::printf("program CPU, all destinations: median %s of a core; none: median %s\n",
                percent(with[with.size() / 2]).c_str(),
                percent(without[without.size() / 2]).c_str());
    std::printf(
        "events' share: median %+.2f points of a core (pairwise %+.2f to %+.2f), "
        "ratio %.3f (%.3f to %.3f)\n",
        extra[extra.size() / 2], extra.front(), extra.back(), ratio[ratio.size() / 2],
        ratio.front(), ratio.back());
    std::printf("MQTT messages seen %zu, web hook requests %zu\n", live.messages().size(),
                hook.requests().size());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
