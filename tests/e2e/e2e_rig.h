// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The rig of the end-to-end tests: a private X server, the real program started in it with
// virtual cameras preloaded, screenshots, mouse clicks, and reading the pictures back.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <opencv2/core.hpp>

namespace orvanta::e2e {

// The external programs the tests drive; empty where configure did not find one.
struct Tools {
  static std::string xvfb();
  static std::string xdotool();
  static std::string import();
  static std::string ping();  // the window pinger (built with the tests where X11 is found)
  // Names of the tools that are missing, empty when all are there.
  static std::string missing();
};

// A child process with its own environment and working directory, killed if still running
// when the handle goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& cwd, const std::filesystem::path& log, int keep_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // The raw wait status once the process has ended within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Xvfb on a free display number (chosen by the server itself through -displayfd).
class XServer {
 public:
  explicit XServer(const std::string& screen = "1920x1200x24");
  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }

 private:
  std::optional<Child> child_;
  std::string display_;
};

// Runs a shell command; its standard output, and its exit status in *status.
std::string run(const std::string& command, int* status = nullptr);
std::string shell_quote(const std::string& s);
// Where X window `id` is on the screen of `x` (xdotool's geometry).
cv::Rect window_geometry(const XServer& x, const std::string& id);

// The Orvanta binary running in `cwd` on `x` with the virtual cameras `cameras` (the
// ORVANTA_VCAM syntax); control files go to cwd/vcam-control.
class Orvanta {
 public:
  // `env` adds to the environment (ORVANTA_VCAM_BUS, say).
  Orvanta(const XServer& x, const std::filesystem::path& cwd, const std::string& cameras,
          const std::map<std::string, std::string>& env = {});
  // Waits for the visible top-level window titled "Orvanta"; false on time-out.
  bool wait_for_window(std::chrono::seconds timeout = std::chrono::seconds(30));
  cv::Mat screenshot() const;  // the whole screen, BGR
  cv::Rect window_rect() const;
  void click(cv::Point screen_point) const;
  // Clicks the record button where a user sees it: the leftmost text of the control row.
  bool click_record_button() const { return click_control_button(0); }
  // The same for the n-th button of the control row from the left (1: Refresh Cameras).
  bool click_control_button(int n) const;
  // The last button of the control row, "Recordings".
  bool click_recordings_button() const { return click_control_button(3); }
  // Types keys (xdotool names: "space", "Right", "Return") into the focused window.
  void keys(const std::string& names) const;
  void control(int device, const std::string& what) const;        // touch videoN.what
  void clear_control(int device, const std::string& what) const;  // remove videoN.what
  // Pings the window as a desktop does (_NET_WM_PING) for `span` and returns the longest
  // time it took to answer, in milliseconds; nullopt when the ping tool is missing or the
  // window never answered.
  std::optional<double> longest_ping_ms(std::chrono::seconds span) const;
  Child& process() { return *child_; }
  std::string log() const;
  const std::filesystem::path& cwd() const { return cwd_; }

 private:
  const XServer& x_;
  std::filesystem::path cwd_;
  std::filesystem::path control_dir_;
  std::optional<Child> child_;
  std::string window_;
};

// The camera pictures in a screenshot: areas that differ from the window background, shaped
// as a camera's picture (4:3 or 16:9, no narrower than the grid's narrowest) and all of the
// same width, as the grid draws them; top to bottom then left to right (the grid order).
std::vector<cv::Rect> find_pictures(const cv::Mat& shot);

// The part of a picture area that a camera of `size` fills (left, centred
// vertically, aspect kept), brought back to the camera's own size pixel by pixel.
cv::Mat camera_frame(const cv::Mat& shot, const cv::Rect& picture, cv::Size size);

// How well the picture's top-left corner carries `caption` as the program burns it in:
// the share of pixels that the caption would make bright which are at least that bright.
double caption_score(const cv::Mat& shot, const cv::Rect& picture, cv::Size size,
                     const std::string& caption);

// Of the pixels where `caption` and `rival` differ (one lights them, the other not), the
// share on which the picture sides with `caption`: near 1 when it shows `caption`.
double caption_agreement(const cv::Mat& shot, const cv::Rect& picture, cv::Size size,
                         const std::string& caption, const std::string& rival);

// Whether a tile tells of trouble over its picture: its status line, or the unplugged veil.
bool status_line_has_text(const cv::Mat& shot, const cv::Rect& picture);

// The recorded files of device `index` in `folder`, sorted by name.
std::vector<std::filesystem::path> recordings_of(const std::filesystem::path& folder, int index);

}  // namespace orvanta::e2e
