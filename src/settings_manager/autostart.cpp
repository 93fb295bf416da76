// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_manager/autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings_manager/atomic_file.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Written into every entry this program makes: what proves a file of that name is its own.
constexpr const char* kOwnMark = "X-Orvanta-Autostart=true";

// An argument of an Exec line: as it is when it holds none of the characters desktop entries
// reserve, else in double quotes with ", `, $ and \ escaped by a
// backslash; a % is doubled either way (it would start a field code).
std::string exec_argument(const std::string& arg) {
  std::string out;
  const bool plain =
      !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos;
  if (!plain) out += '"';
  for (const char c : arg) {
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  if (!plain) out += '"';
  // The key's string escaping comes on top of the Exec quoting: each backslash is written
  // twice, and no line break may end the line early.
  std::string escaped;
  for (const char c : out) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
      if (c == '\\') escaped += '\\';
    }
  }
  return escaped;
}

}  // namespace

bool autostart_supported() {
#if defined(__unix__) && !defined(__APPLE__)
  return true;
#else
  return false;
#endif
}

fs::path autostart_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path folder;
  if (config && fs::path(config).is_absolute()) {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = fs::path(home ? home : "") / ".config";
  }
  return folder / "autostart" / "orvanta.desktop";
}

std::string autostart_entry(const std::string& program) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Orvanta\n"
       << "Comment=Record the cameras of this computer from login on\n"
       << "Exec=" << exec_argument(program) << " --in-videos-folder --record --minimized\n"
       << "Icon=org.orvanta.Orvanta\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n"
       << kOwnMark << "\n";
  return text.str();
}

bool is_own_autostart_entry(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == kOwnMark) return true;
  }
  return false;
}

namespace {

// Whether anything is at `entry`; `text` then holds what it says, when it is a regular file
// (of at most 64 KiB: no entry this program writes is longer).
bool read_entry(const fs::path& entry, std::string& text) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(entry, ec);
  if (!fs::exists(status)) return false;
  // A link, a folder or a device of that name is not a file this program wrote.
  if (fs::is_regular_file(status)) {
    std::ifstream in(entry, std::ios::binary);
    text.assign(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  return true;
}

}  // namespace

bool autostart_enabled(const fs::path& entry) {
  std::string text;
  return read_entry(entry, text) && is_own_autostart_entry(text);
}

std::error_code set_autostart(bool on, const std::string& program, const fs::path& entry) {
  std::string text;
  const bool there = read_entry(entry, text);
  if (there && !is_own_autostart_entry(text)) return std::make_error_code(std::errc::file_exists);
  std::error_code ec;
  if (!on) {
    if (there) fs::remove(entry, ec);
    return ec;
  }
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return ec;
  return replace_file(entry, autostart_entry(program));
}

}  // namespace orvanta
