// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The process's time zone set for a test and put back after it. Zones are given as POSIX TZ
// rules with their clock changes spelled out, so that no time zone database is needed.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orvanta::test {

// Central European time: on 29 Mar 2026 the clocks jump from 02:00 to 03:00, on 25 Oct 2026
// they go back from 03:00 to 02:00, so 02:00 to 03:00 comes twice.
inline constexpr const char* CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";
// US Eastern time, six hours behind in winter: the clocks change on other days.
inline constexpr const char* US_EAST = "EST5EDT,M3.2.0,M11.1.0";
// India: 5 h 30 ahead, no clock changes.
inline constexpr const char* INDIA = "IST-5:30";

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* now = std::getenv("TZ")) saved_ = now;
    set(tz);
  }
  ~ScopedTimeZone() { set(saved_ ? saved_->c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  static void set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace orvanta::test
