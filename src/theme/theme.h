#pragma once
// The look shared by every widget, and the program's name, fixed at build time.

namespace orvanta {

inline constexpr const char* APP_NAME = "Orvanta";
inline constexpr const char* BACKGROUND = "#151515";
inline constexpr const char* FOREGROUND = "#EDEDED";
inline constexpr const char* ACCENT = "#FF7A00";
inline constexpr const char* LABEL_FONT = "Segoe UI";
inline constexpr int BASE_FONT_SIZE = 10;

}  // namespace orvanta
