// SPDX-License-Identifier: GPL-2.0-or-later
#include "e2e_rig.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_manager/caption.h"
#include "ui_common/picture_grid.h"

extern char** environ;

namespace orvanta::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Tools::xvfb() { return XVFB_EXECUTABLE; }
std::string Tools::xdotool() { return XDOTOOL_EXECUTABLE; }
std::string Tools::import() { return IMPORT_EXECUTABLE; }
std::string Tools::ping() { return PING_EXECUTABLE; }

std::string Tools::missing() {
  std::string out;
  const std::pair<const char*, std::string> tools[] = {{"Xvfb (xvfb)", xvfb()},
                                                       {"xdotool", xdotool()},
                                                       {"import (imagemagick)", import()},
                                                       {"ffprobe (ffmpeg)", FFPROBE_EXECUTABLE}};
  for (const auto& [name, path] : tools) {
    if (path.empty()) out += (out.empty() ? "" : ", ") + std::string(name);
  }
  return out;
}

// ------------------------------------------------------------------ processes

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& cwd, const fs::path& log, int keep_fd) {
  // Everything the child needs is prepared before fork: only async-signal-safe calls after.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  const std::string dir = cwd.string();
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Should the test die without cleaning up, its X server and program die with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (log_fd >= 0) {
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
    }
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (log_fd >= 0) ::close(log_fd);
  if (null_fd >= 0) ::close(null_fd);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void Child::signal(int sig) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

XServer::XServer(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  child_.emplace(std::vector<std::string>{Tools::xvfb(), "-displayfd", std::to_string(fds[1]),
                                          "-screen", "0", screen, "-nolisten", "tcp", "-nocursor"},
                 std::map<std::string, std::string>{}, fs::temp_directory_path(), "/dev/null",
                 fds[1]);
  ::close(fds[1]);
  // The server writes its display number once it accepts connections.
  std::string number;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

// ------------------------------------------------------------------ the program

Orvanta::Orvanta(const XServer& x, const fs::path& cwd, const std::string& cameras,
                 const std::map<std::string, std::string>& env)
    : x_(x), cwd_(cwd), control_dir_(cwd / "vcam-control") {
  fs::create_directories(control_dir_);
  // The program keeps its settings and recordings in the working directory when it holds a
  // settings.json, as every test here expects; the configuration and videos folders it would
  // use otherwise are the test's own, never the user's.
  if (!fs::exists(cwd / "settings.json")) std::ofstream(cwd / "settings.json") << "{}";
  const fs::path config = cwd / "xdg-config";
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs")
      << "XDG_VIDEOS_DIR=\"" << (cwd / "videos").string() << "\"\n";
  std::map<std::string, std::string> all = env;
  all.insert({"XDG_CONFIG_HOME", config.string()});
  all.insert({{"DISPLAY", x.display()},
              {"QT_QPA_PLATFORM", "xcb"},
              {"LD_PRELOAD", VCAM_LIBRARY},
              {"ORVANTA_VCAM", cameras},
              {"ORVANTA_VCAM_CONTROL", control_dir_.string()},
              // A device that stops answering costs a read this long; no test stalls one, so
              // a short limit only keeps a fault from eating the test's whole time budget.
              {"OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "3"}});
  child_.emplace(std::vector<std::string>{ORVANTA_EXECUTABLE}, all, cwd, cwd / "orvanta.log");
}

bool Orvanta::wait_for_window(std::chrono::seconds timeout) {
  const std::string cmd = "DISPLAY=" + x_.display() + " timeout " +
                          std::to_string(timeout.count()) + " " + shell_quote(Tools::xdotool()) +
                          " search --sync --onlyvisible --name '^Orvanta$' 2>/dev/null";
  std::istringstream ids(run(cmd));
  ids >> window_;
  // The pointer in the screen's corner, over no tile: a tile under it shows its buttons over
  // the top of its picture, where the caption is burned in.
  if (!window_.empty())
    run("DISPLAY=" + x_.display() + " " + shell_quote(Tools::xdotool()) + " mousemove 0 0");
  return !window_.empty();
}

cv::Mat Orvanta::screenshot() const {
  static int count = 0;
  const fs::path file = cwd_ / ("shot-" + std::to_string(++count) + ".png");
  run("DISPLAY=" + x_.display() + " " + shell_quote(Tools::import()) + " -window root " +
      shell_quote(file.string()) + " 2>/dev/null");
  cv::Mat img = cv::imread(file.string(), cv::IMREAD_COLOR);
  // ORVANTA_E2E_SHOTS names a folder that keeps every shot, to look at what a test saw.
  std::error_code ec;
  if (const char* keep = std::getenv("ORVANTA_E2E_SHOTS"); keep && *keep)
    fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing, ec);
  fs::remove(file, ec);
  return img;
}

cv::Rect window_geometry(const XServer& x, const std::string& id) {
  std::istringstream out(run("DISPLAY=" + x.display() + " " + shell_quote(Tools::xdotool()) +
                             " getwindowgeometry --shell " + id));
  std::map<std::string, int> v;
  std::string line;
  while (std::getline(out, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return {v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

cv::Rect Orvanta::window_rect() const { return window_geometry(x_, window_); }

void Orvanta::click(cv::Point p) const {
  run("DISPLAY=" + x_.display() + " " + shell_quote(Tools::xdotool()) + " mousemove " +
      std::to_string(p.x) + " " + std::to_string(p.y) + " sleep 0.1 click 1");
}

void Orvanta::keys(const std::string& names) const {
  run("DISPLAY=" + x_.display() + " " + shell_quote(Tools::xdotool()) + " key --delay 120 " +
      names);
}

bool Orvanta::click_control_button(int n) const {
  const cv::Mat shot = screenshot();
  const cv::Rect win = window_rect() & cv::Rect(0, 0, shot.cols, shot.rows);
  const std::vector<cv::Rect> pictures = find_pictures(shot);
  if (shot.empty() || win.area() == 0 || pictures.empty()) return false;
  // The control row is the last row of text in the window, right below the last picture
  // (the tiles' captions and status lines are drawn over their pictures).
  int top = 0;
  for (const cv::Rect& r : pictures) top = std::max(top, r.y + r.height + 2);
  if (top >= win.y + win.height) return false;
  const cv::Mat band = shot(cv::Rect(win.x, top, win.width, win.y + win.height - top));
  cv::Mat bright;
  cv::inRange(band, cv::Scalar(180, 180, 180), cv::Scalar(255, 255, 255), bright);
  // Columns holding text; each run of them (allowing the gaps between letters and words) is
  // the caption of a button, the leftmost "Start Recording" or "Stop Recording".
  int first = -1, last = -1, rows_lo = band.rows, rows_hi = -1;
  for (int x = 0; x < band.cols; ++x) {
    const int lit = cv::countNonZero(bright.col(x));
    if (lit == 0) {
      // Words of a caption stand a few pixels apart, captions of two buttons further: in a
      // narrow window (one camera, five buttons) no more than a button's padding and spacing.
      if (first >= 0 && x - last > 9) {
        if (n == 0) break;
        --n;
        first = last = -1;
        rows_lo = band.rows;
        rows_hi = -1;
      }
      continue;
    }
    if (first < 0) first = x;
    last = x;
    for (int y = 0; y < band.rows; ++y) {
      if (bright.at<uchar>(y, x)) {
        rows_lo = std::min(rows_lo, y);
        rows_hi = std::max(rows_hi, y);
      }
    }
  }
  if (first < 0 || n > 0) return false;
  click({win.x + (first + last) / 2, top + (rows_lo + rows_hi) / 2});
  return true;
}

void Orvanta::clear_control(int device, const std::string& what) const {
  fs::remove(control_dir_ / ("video" + std::to_string(device) + "." + what));
}

std::optional<double> Orvanta::longest_ping_ms(std::chrono::seconds span) const {
  if (Tools::ping().empty()) return std::nullopt;
  int status = 0;
  const std::string out = run("DISPLAY=" + x_.display() + " " + shell_quote(Tools::ping()) + " " +
                                  window_ + " " + std::to_string(span.count()),
                              &status);
  // "pings N answered A longest_ms L median_ms M"
  std::istringstream words(out);
  std::string word;
  long answered = 0;
  double longest = -1;
  while (words >> word) {
    if (word == "answered") words >> answered;
    if (word == "longest_ms") words >> longest;
  }
  if (answered == 0 || longest < 0) return std::nullopt;
  return longest;
}

void Orvanta::control(int device, const std::string& what) const {
  std::ofstream(control_dir_ / ("video" + std::to_string(device) + "." + what)) << "";
}

std::string Orvanta::log() const {
  std::ifstream in(cwd_ / "orvanta.log");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ------------------------------------------------------------------ pictures

namespace {
const cv::Vec3b kBackground(0x15, 0x15, 0x15);

// The caption is drawn as the program draws it, with the toolkit's text: a QGuiApplication of
// the test's own, on the offscreen platform (the same fonts as the program's, through the
// same font configuration), made when first needed.
void ensure_gui() {
  if (QGuiApplication::instance()) return;
  static int argc = 3;
  static char name[] = "e2e_test", platform[] = "-platform", offscreen[] = "offscreen";
  static char* argv[] = {name, platform, offscreen, nullptr};
  static QGuiApplication app(argc, argv);
}

// The program's own display path for a frame: scaled into the picture area `shown` with the
// toolkit's fast scaling, aspect kept (ui_common/frame_view.cpp). Returns the scaled image
// (BGR).
cv::Mat as_displayed(const cv::Mat& bgr, cv::Size shown) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step),
                     QImage::Format_RGB888);
  const QImage scaled =
      image.scaled(shown.width, shown.height, Qt::KeepAspectRatio, Qt::FastTransformation)
          .convertToFormat(QImage::Format_RGB888);
  cv::Mat out(scaled.height(), scaled.width(), CV_8UC3, const_cast<uchar*>(scaled.constBits()),
              static_cast<size_t>(scaled.bytesPerLine()));
  cv::Mat bgr_out;
  cv::cvtColor(out, bgr_out, cv::COLOR_RGB2BGR);
  return bgr_out;
}

cv::Rect shown_area(const cv::Rect& picture, cv::Size size) {
  const QSize s =
      QSize(size.width, size.height).scaled(picture.width, picture.height, Qt::KeepAspectRatio);
  return {picture.x, picture.y + (picture.height - s.height()) / 2, s.width(), s.height()};
}

// Whether an area `r` has the shape of a camera's picture: as wide as the narrowest picture
// the grid draws or wider, and as tall as a 4:3 or 16:9 camera makes it, within the rounding.
bool picture_shaped(const cv::Rect& r) {
  if (r.width < MIN_PICTURE_WIDTH) return false;
  for (const double aspect : {4.0 / 3.0, 16.0 / 9.0}) {
    if (std::abs(r.height - r.width / aspect) <= 2.0) return true;
  }
  return false;
}
}  // namespace

std::vector<cv::Rect> find_pictures(const cv::Mat& shot) {
  std::vector<cv::Rect> out;
  if (shot.empty()) return out;
  cv::Mat same, differs;
  cv::inRange(shot, kBackground, kBackground, same);
  cv::bitwise_not(same, differs);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(differs, labels, stats, centroids, 4);
  std::vector<cv::Rect> shaped;
  for (int i = 1; i < n; ++i) {
    const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    if (picture_shaped(r)) shaped.push_back(r);
  }
  // Every picture of the grid is as wide as the others, whatever its camera's shape: the
  // width that most areas share (the wider of equals) is the pictures'.
  std::map<int, int> widths;
  for (const cv::Rect& r : shaped) ++widths[r.width];
  int width = 0, most = 0;
  for (const auto& [w, count] : widths) {
    if (count >= most) {
      width = w;
      most = count;
    }
  }
  for (const cv::Rect& r : shaped) {
    if (r.width == width) out.push_back(r);
  }
  std::sort(out.begin(), out.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return std::abs(a.y - b.y) > 4 ? a.y < b.y : a.x < b.x;
  });
  return out;
}

cv::Mat camera_frame(const cv::Mat& shot, const cv::Rect& picture, cv::Size size) {
  cv::Mat frame;
  cv::resize(shot(shown_area(picture, size)), frame, size, 0, 0, cv::INTER_NEAREST);
  return frame;
}

namespace {
// The caption alone, white on black, as the program burns it into a frame of the camera's
// `size` and then scales it into `picture`: a pixel that comes out at level L is at least L
// bright in every channel of the real picture whatever lay under the text, as anti-aliasing
// only mixes the background towards white (and the box behind the text only darkens what is
// under it, which black already is).
cv::Mat displayed_caption(cv::Size size, const cv::Rect& picture, const std::string& caption) {
  ensure_gui();
  cv::Mat reference(size, CV_8UC3, cv::Scalar::all(0));
  BurnIn().draw(reference, size, caption, std::nullopt);
  cv::Mat grey;
  cv::extractChannel(as_displayed(reference, picture.size()), grey, 0);
  return grey;
}

constexpr int kBright = 160;

// Whether the screen pixel is at least as bright as the caption would make it.
bool lit(const cv::Vec3b& s, int level) { return std::min({s[0], s[1], s[2]}) >= level - 8; }
}  // namespace

double caption_score(const cv::Mat& shot, const cv::Rect& picture, cv::Size size,
                     const std::string& caption) {
  const cv::Mat expected = displayed_caption(size, picture, caption);
  const cv::Mat seen = shot(shown_area(picture, size));
  int bright = 0, matched = 0;
  for (int y = 0; y < expected.rows; ++y) {
    for (int x = 0; x < expected.cols; ++x) {
      const int level = expected.at<uchar>(y, x);
      if (level < kBright) continue;
      ++bright;
      if (lit(seen.at<cv::Vec3b>(y, x), level)) ++matched;
    }
  }
  return bright ? static_cast<double>(matched) / bright : 0.0;
}

double caption_agreement(const cv::Mat& shot, const cv::Rect& picture, cv::Size size,
                         const std::string& caption, const std::string& rival) {
  const cv::Mat a = displayed_caption(size, picture, caption);
  const cv::Mat b = displayed_caption(size, picture, rival);
  const cv::Mat seen = shot(shown_area(picture, size));
  int differ = 0, agree = 0;
  for (int y = 0; y < a.rows; ++y) {
    for (int x = 0; x < a.cols; ++x) {
      const int la = a.at<uchar>(y, x), lb = b.at<uchar>(y, x);
      // Only pixels that one caption lights and the other leaves nearly dark.
      if ((la >= kBright) == (lb >= kBright) || std::min(la, lb) > 40) continue;
      ++differ;
      const bool on = lit(seen.at<cv::Vec3b>(y, x), std::max(la, lb));
      if (on == (la >= kBright)) ++agree;
    }
  }
  return differ ? static_cast<double>(agree) / differ : 0.0;
}

bool status_line_has_text(const cv::Mat& shot, const cv::Rect& picture) {
  // The tile says what is wrong over its picture: in the status line above the caption at the
  // bottom left, or (an unplugged camera) across the middle of its veiled last picture.
  // White text; the cameras' pictures hold no white there: the status line is read in the
  // picture's left quarter, left of the marks of the virtual cameras' last rows.
  const cv::Rect status(picture.x, picture.y + picture.height - 44, picture.width / 4, 20);
  const cv::Rect middle(picture.x, picture.y + picture.height / 3, picture.width,
                        picture.height / 3);
  int lit = 0;
  for (const cv::Rect& area : {status, middle}) {
    cv::Mat white;
    cv::inRange(shot(area & cv::Rect(0, 0, shot.cols, shot.rows)), cv::Scalar(200, 200, 200),
                cv::Scalar(255, 255, 255), white);
    lit += cv::countNonZero(white);
  }
  return lit > 15;
}

std::vector<fs::path> recordings_of(const fs::path& folder, int index) {
  std::vector<fs::path> out;
  const std::string prefix = "cam" + std::to_string(index) + "_";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && e.path().extension() == ".mp4") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvanta::e2e
