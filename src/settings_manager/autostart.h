// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Starting at login: an XDG autostart entry (a desktop entry in the user's autostart folder)
// that starts the program with --in-videos-folder --record --minimized, so that it records
// without a click after every start of the computer. Desktops that read XDG autostart entries
// (GNOME, KDE, Xfce, ...) start it; elsewhere nothing is written.

#include <filesystem>
#include <string>
#include <system_error>

namespace orvanta {

// Whether this system has XDG autostart entries (Linux and the other Unix desktops).
bool autostart_supported();

// $XDG_CONFIG_HOME/autostart/orvanta.desktop, or ~/.config/autostart/orvanta.desktop when
// XDG_CONFIG_HOME is unset or not absolute.
std::filesystem::path autostart_path();

// The entry that starts `program` at login. A path with spaces or quotes is quoted as desktop
// entries require.
std::string autostart_entry(const std::string& program);

// Whether `text` is an entry this program wrote: only such a file is replaced or removed.
// is_own_autostart_entry(autostart_entry("/usr/bin/orvanta")) => true; another program's
// entry of the same name => false.
bool is_own_autostart_entry(const std::string& text);

// Whether starting at login is on: the entry is there and is ours.
bool autostart_enabled(const std::filesystem::path& entry = autostart_path());

// Writes the entry for `program` (on) or removes it (off). A file of that name that this
// program did not write is left as it is: turning on or off then fails with EEXIST.
std::error_code set_autostart(bool on, const std::string& program,
                              const std::filesystem::path& entry = autostart_path());

}  // namespace orvanta
