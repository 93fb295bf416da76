// SPDX-License-Identifier: GPL-2.0-or-later
// What the person an export is sent to sees: the files loaded in a <video> element of a real
// browser (Debian's chromium, headless, as a user would start it) from a web server on this
// machine. The plain export and the mosaic play: a picture of their size and a time that
// advances, no error. The recorder's own MPEG-4 Part 2, copied as recorded, is refused, which
// is why exports are H.264 and what shows that this test can fail.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export/range_export.h"
#include "recorder/recorder.h"
#include "review/folder_scan.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The page: plays the file named after its '#' muted and tells the server what came of it,
// once: "played WIDTH HEIGHT FROM TO" when the time has moved on by half a second since
// playing began, or "error CODE MESSAGE".
constexpr const char* kPage = R"(<!doctype html>
<html><body><pre id="out">pending</pre>
<script>
const out = document.getElementById('out');
const say = (text) => {
  if (out.textContent !== 'pending') return;
  out.textContent = text;
  fetch('/result?' + encodeURIComponent(text));
};
const video = document.createElement('video');
video.muted = true;
video.autoplay = true;
let from = -1;
video.addEventListener('error', () => {
  say('error ' + video.error.code + ' ' + video.error.message);
});
video.addEventListener('playing', () => { if (from < 0) from = video.currentTime; });
video.addEventListener('timeupdate', () => {
  if (from >= 0 && video.currentTime > from + 0.5)
    say('played ' + video.videoWidth + ' ' + video.videoHeight + ' ' + from + ' ' +
        video.currentTime);
});
video.addEventListener('ended', () => {
  say('ended ' + video.videoWidth + ' ' + video.videoHeight + ' ' + from + ' ' +
      video.currentTime);
});
setTimeout(() => {
  say('stuck at ' + video.currentTime + ', ready state ' + video.readyState + ', network state ' +
      video.networkState + (video.paused ? ', paused' : ''));
}, 30000);
video.src = location.hash.substring(1);
document.body.appendChild(video);
</script></body></html>
)";

// A web server of the test's own on 127.0.0.1 (and nowhere else), on a port the system
// picks: GET of a file in `root`, a connection each, closed after the answer, and GET
// /result?TEXT, which the page says what it saw with. It serves on threads of its own until
// it is destroyed.
class LocalServer {
 public:
  explicit LocalServer(fs::path root) : root_(std::move(root)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { _accept(); });
  }
  ~LocalServer() {
    stop_ = true;
    if (accepting_.joinable()) accepting_.join();
    for (std::thread& t : serving_) t.join();
    if (listener_ >= 0) close(listener_);
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }  // 0: it could not listen

  // The next result a page sent, taken; empty when none came within `wait`.
  std::string take_result(std::chrono::seconds wait) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!arrived_.wait_for(hold, wait, [this] { return !results_.empty(); })) return {};
    std::string result = results_.front();
    results_.erase(results_.begin());
    return result;
  }

 private:
  // Both loops look at stop_ every 50 ms.
  void _accept() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) serving_.emplace_back([this, connection] { _serve(connection); });
    }
  }

  void _serve(int connection) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd wait{connection, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    std::smatch match;
    std::string answer;
    const std::regex get("^GET /([A-Za-z0-9_.]+)[?# ]");
    const std::regex result("^GET /result\\?([^ ]*) ");
    if (std::regex_search(request, match, result)) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        results_.push_back(unescaped(match[1].str()));
      }
      arrived_.notify_all();
      answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    } else if (std::regex_search(request, match, get) &&
               fs::is_regular_file(root_ / match[1].str())) {
      const std::string name = match[1].str();
      std::ifstream in(root_ / name, std::ios::binary);
      const std::string body((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      const bool page = fs::path(name).extension() == ".html";
      answer = "HTTP/1.1 200 OK\r\nContent-Type: " +
               std::string(page ? "text/html; charset=utf-8" : "video/mp4") +
               "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    } else {
      answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    for (size_t sent = 0; sent < answer.size() && !stop_;) {
      const ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(connection);
  }

  // "%20" and the like, as encodeURIComponent wrote them.
  static std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  const fs::path root_;
  std::mutex mutex_;  // guards results_
  std::condition_variable arrived_;
  std::vector<std::string> results_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> serving_;  // touched by the accepting thread, then the destructor
  std::thread accepting_;
};

std::string browser() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

// What the page at `url` told `server` in a headless browser with a profile of its own in
// `profile`; the browser's own complaints go into `log`. The browser is ended (by its
// process group, which it leads: its renderers are in it) once the page has spoken.
std::string play_in_browser(LocalServer& server, const std::string& url, const fs::path& profile,
                            const fs::path& log) {
  fs::create_directories(profile);
  std::vector<std::string> args = {browser(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.string(),
                                   "--autoplay-policy=no-user-gesture-required"};
  // Its sandbox refuses to start as root; a user's browser keeps it.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back(url);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int quiet = open("/dev/null", O_WRONLY);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (quiet < 0 || err < 0) _exit(126);
    dup2(quiet, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return "cannot start the browser";
  setpgid(pid, pid);  // whichever of the two comes first
  std::string said = server.take_result(std::chrono::seconds(60));
  if (said.empty()) said = "nothing from the page in 60 s";
  kill(-pid, SIGTERM);
  // One that does not end on being asked is killed after 10 s.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return said;
}

// Two cameras recorded for 6 s, exported as a browser's user would get them.
TEST(BrowserPlays, TheExportsButNotTheRecordersOwnCodec) {
  if (browser().empty())
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it): no "
                    "browser to play the exports in";
  TempDir tmp;
  const std::string rec = (tmp.path() / "rec").string();
  {
    auto clock = std::make_shared<FakeClock>();
    CameraRecorder door(rec, 0, 1, 60, "mp4v", 20.0, clock, nullptr, nullptr, false, "Door");
    CameraRecorder yard(rec, 1, 1, 60, "mp4v", 20.0, clock, nullptr, nullptr, false, "Yard");
    door.start();
    yard.start();
    for (int n = 0; n < 6 * 20; ++n) {
      door.write_frame(numbered_frame(n));
      yard.write_frame(numbered_frame(1000 + n));
      if (n % 4 == 0) {  // every frame recorded, however slow the machine
        door.flush();
        yard.flush();
      }
      clock->advance(milliseconds(50));
    }
    door.stop();
    yard.stop();
  }
  const std::vector<Session> sessions = group_sessions(probe_folder(rec));
  ASSERT_EQ(sessions.size(), 1u);
  const fs::path site = tmp.path() / "site";
  fs::create_directories(site);
  std::ofstream(site / "play.html") << kPage;

  struct Case {
    const char* what;
    bool mosaic;
    bool as_recorded;
    int width, height;
    bool plays;
  };
  const Case cases[] = {
      {"plain", false, false, 160, 120, true},
      {"mosaic", true, false, 320, 120, true},
      {"as recorded", false, true, 160, 120, false},
  };
  std::map<std::string, std::string> files;  // served name, by case
  for (const Case& c : cases) {
    ExportRequest request;
    request.session = sessions.front();
    request.start_ms = sessions.front().start_ms + 500;
    request.end_ms = sessions.front().start_ms + 5500;
    request.cams = c.mosaic ? std::vector<int>{0, 1} : std::vector<int>{0};
    request.mosaic = c.mosaic;
    request.as_recorded = c.as_recorded;
    request.out_dir = (tmp.path() / c.what).string();
    const ExportResult result = run_export(request, [] { return false; });
    ASSERT_FALSE(result.error) << c.what;
    ASSERT_EQ(result.files.size(), 1u) << c.what;
    const std::string name = std::regex_replace(std::string(c.what), std::regex(" "), "_") + ".mp4";
    fs::copy_file(result.files[0], site / name);
    files[c.what] = name;
  }

  LocalServer server(site);
  ASSERT_NE(server.port(), 0) << "cannot listen on 127.0.0.1";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path log = tmp.path() / "browser.log";
    const std::string said = play_in_browser(server, base + "play.html#" + files[c.what],
                                             tmp.path() / (std::string("profile_") + c.what), log);
    std::ifstream in(log);
    const std::string complaints((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    if (!c.plays) {
      // MEDIA_ERR_SRC_NOT_SUPPORTED: no stream it can decode.
      EXPECT_EQ(said.rfind("error 4 ", 0), 0u) << said;
      continue;
    }
    std::istringstream words(said);
    std::string played;
    int width = 0, height = 0;
    double from = -1, to = -1;
    words >> played >> width >> height >> from >> to;
    ASSERT_EQ(played, "played") << said << "\n" << complaints;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_GT(to, from + 0.5);
  }
}

}  // namespace
}  // namespace orvanta::test

#endif  // _WIN32
