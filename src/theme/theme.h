// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The look shared by every widget, and the program's name, fixed at build time.

#include <string>

namespace orvanta {

inline constexpr const char* APP_NAME = "Orvanta";
inline constexpr const char* BACKGROUND = "#151515";
inline constexpr const char* FOREGROUND = "#EDEDED";
inline constexpr const char* ACCENT = "#FF7A00";
// What cannot be used right now, still plain on the background.
inline constexpr const char* DISABLED = "#808080";
inline constexpr const char* LABEL_FONT = "Segoe UI";
inline constexpr int BASE_FONT_SIZE = 10;

// Check boxes and radio buttons as the application draws them, beneath the main window's
// own style sheet: a light ring when off and filled when on. The platform's own indicators
// are drawn for a light window: off, on this background, they are a ring barely darker than
// it.
inline std::string indicator_style() {
  const std::string background = BACKGROUND, foreground = FOREGROUND, accent = ACCENT,
                    disabled = DISABLED;
  return "QCheckBox::indicator, QRadioButton::indicator { width: 12px; height: 12px;"
         " border: 1px solid " +
         foreground + "; background: " + background +
         "; }"
         " QRadioButton::indicator { border-radius: 7px; }"
         " QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: " +
         accent +
         "; }"
         " QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: " +
         disabled +
         "; }"
         " QCheckBox::indicator:checked:disabled, QRadioButton::indicator:checked:disabled {"
         " background: " +
         disabled + "; }";
}

}  // namespace orvanta
