// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The text of the settings file, exactly as the program writes it.

#include <string>

#include "settings_manager/settings_record.h"

namespace orvanta {

// format_settings({"a": [1], "b": {}}) => "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}"
// 2-space indent, "key": value, [] and {} when empty, \u escapes (lowercase hex) for control
// characters and everything outside ASCII, reals in their shortest round-trip form, no line
// break at the end.
std::string format_settings(const Settings& data);

}  // namespace orvanta
