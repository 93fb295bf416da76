// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/moment_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "platform/clock.h"

namespace orvanta {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// "14:00", "9:30", "14:00:30" into hours, minutes, seconds; false when it is not of that form.
bool split_time(const std::string& word, int& h, int& m, int& s) {
  std::vector<std::string> parts;
  std::stringstream in(word);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (word.back() == ':' || parts.size() < 2 || parts.size() > 3) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!all_digits(parts[i]) || parts[i].size() > 2 || (i > 0 && parts[i].size() != 2))
      return false;
  }
  h = std::stoi(parts[0]);
  m = std::stoi(parts[1]);
  s = parts.size() == 3 ? std::stoi(parts[2]) : 0;
  return true;
}

// "2026-12-15" into its year, month and day; false when it is not of that form.
bool split_date(const std::string& word, int& y, int& mo, int& d) {
  if (word.size() != 10 || word[4] != '-' || word[7] != '-') return false;
  const std::string ys = word.substr(0, 4), ms = word.substr(5, 2), ds = word.substr(8, 2);
  if (!all_digits(ys) || !all_digits(ms) || !all_digits(ds)) return false;
  y = std::stoi(ys);
  mo = std::stoi(ms);
  d = std::stoi(ds);
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int mo) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mo == 2 && leap(y) ? 29 : days[mo - 1];
}

std::tm local_tm_of(std::int64_t t_ms) {
  return local_time(TimePoint(std::chrono::milliseconds(t_ms)));
}

std::string two(int n) {
  char buf[12];  // any int, though only 0-99 come
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

std::string moment_help() { return "type 14:00, Yesterday 14:00 or 2026-12-15 14:00"; }

TypedMoment read_moment(const std::string& text, std::int64_t now_ms) {
  std::vector<std::string> words;
  {
    std::stringstream in(lower(text));
    for (std::string word; in >> word;) words.push_back(word);
  }
  const auto fail = [](std::string why) { return TypedMoment{std::nullopt, std::move(why)}; };
  if (words.empty()) return fail("No moment typed: " + moment_help());
  if (words.size() > 2) return fail("\"" + text + "\" is no moment: " + moment_help());

  // The day: named, or a date; today when only a time is given.
  const std::tm now = local_tm_of(now_ms);
  int y = now.tm_year + 1900, mo = now.tm_mon + 1, d = now.tm_mday, shift = 0;
  size_t next = 0;
  const std::string& first = words[0];
  bool day_given = true;
  int dy = 0, dmo = 0, dd = 0;
  if (first == "today") {
  } else if (first == "yesterday") {
    shift = -1;
  } else if (first == "tomorrow") {
    shift = 1;
  } else if (split_date(first, dy, dmo, dd)) {
    if (dmo < 1 || dmo > 12 || dd < 1 || dd > days_in(dy, dmo))
      return fail(first + " is no date: " + moment_help());
    y = dy;
    mo = dmo;
    d = dd;
  } else {
    day_given = false;
  }
  if (day_given) ++next;
  if (shift != 0) {
    // A day on the calendar, as a person counts it: normalised through noon, clear of any
    // clock change.
    std::tm noon{};
    noon.tm_year = y - 1900;
    noon.tm_mon = mo - 1;
    noon.tm_mday = d + shift;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    local_mktime(noon);
    y = noon.tm_year + 1900;
    mo = noon.tm_mon + 1;
    d = noon.tm_mday;
  }

  int h = 0, m = 0, s = 0;
  if (next < words.size()) {
    if (!split_time(words[next], h, m, s))
      return fail("\"" + text + "\" is no moment: " + moment_help());
    if (h > 23) return fail(words[next] + " is no time of day: hours go to 23");
    if (m > 59 || s > 59) return fail(words[next] + " is no time of day: minutes go to 59");
    ++next;
  }
  if (next != words.size()) return fail("\"" + text + "\" is no moment: " + moment_help());

  // The moment on that day's clock: each reading of it, in standard and in summer time, that
  // the clock really shows; the first of them when the clock shows it twice.
  std::optional<std::int64_t> found;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = dst;
    const std::time_t t = local_mktime(tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    const std::tm back = local_tm_of(static_cast<std::int64_t>(t) * 1000);
    if (back.tm_year + 1900 != y || back.tm_mon + 1 != mo || back.tm_mday != d ||
        back.tm_hour != h || back.tm_min != m || back.tm_sec != s)
      continue;
    const std::int64_t ms = static_cast<std::int64_t>(t) * 1000;
    if (!found || ms < *found) found = ms;
  }
  if (!found) {
    return fail(two(h) + ":" + two(m) + " is not on the clock on " + std::to_string(y) + "-" +
                two(mo) + "-" + two(d) + ": the clocks went forward over it");
  }
  return {found, {}};
}

}  // namespace orvanta
