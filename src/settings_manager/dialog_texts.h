// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the settings dialog's text fields mean as values.

#include <optional>
#include <string>
#include <vector>

#include "settings_manager/settings_record.h"

namespace orvanta {

// trim_white_space("\u00a0 Front\t") => "Front": Unicode white space (no-break and ideographic
// spaces included) cut from both ends of UTF-8 text.
std::string trim_white_space(const std::string& text);

// parse_whole_number(" -3 ") => -3; "7.5", "abc", "" => nothing. An optional sign, decimal
// digits, white space around; numbers beyond int saturate to its limits.
std::optional<int> parse_whole_number(const std::string& text);

// split_labels("Front,,Back,") => {"Front", "", "Back"}: pieces trimmed; an empty piece keeps
// its place (that camera shows its own name), empty pieces at the end are dropped.
std::vector<std::string> split_labels(const std::string& text);

// join_labels({"Front", "", "Back"}) => "Front,,Back", which split_labels reads back the same
// for captions without commas and without white space at their ends.
std::string join_labels(const std::vector<std::string>& labels);

// The session limit the dialog takes at most, in minutes.
inline constexpr int DIALOG_MAX_SESSION = 60;

// The dialog's texts as values: empty folder => "recordings"; chunk from 1 to
// MAX_LENGTH_MINUTES (5 when not a whole number); limit from 0 to 60 (60 when not a whole
// number).
RecordingConfig config_from_texts(const std::string& labels, const std::string& path,
                                  const std::string& chunk, const std::string& max);

}  // namespace orvanta
