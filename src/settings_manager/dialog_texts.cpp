// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_manager/dialog_texts.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace orvanta {

namespace {

// The settings dialog's fixed fallbacks and bounds, independent of the recording defaults.
constexpr int DIALOG_CHUNK_FALLBACK = 5;

// Unicode's White_Space characters in UTF-8. A lead byte never continues another sequence,
// so a match at either end of well-formed text is a whole character.
constexpr std::string_view WHITE_SPACE[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",                                      // U+0085 next line
    "\xc2\xa0",                                      // U+00A0 no-break space
    "\xe1\x9a\x80",                                  // U+1680 ogham space mark
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",  // U+2000..U+200A, the typographic
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",  // spaces from en quad to hair space
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9",  // U+2028 line, U+2029 paragraph separator
    "\xe2\x80\xaf",  // U+202F narrow no-break space
    "\xe2\x81\x9f",  // U+205F medium mathematical space
    "\xe3\x80\x80",  // U+3000 ideographic space
};

// Length in bytes of the white-space character that `text` starts (or ends) with, else 0.
std::size_t leading_space(std::string_view text) {
  for (std::string_view space : WHITE_SPACE) {
    if (text.substr(0, space.size()) == space) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::string_view space : WHITE_SPACE) {
    if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space) {
      return space.size();
    }
  }
  return 0;
}

}  // namespace

std::string trim_white_space(const std::string& text) {
  std::string_view rest(text);
  while (const std::size_t n = leading_space(rest)) rest.remove_prefix(n);
  while (const std::size_t n = trailing_space(rest)) rest.remove_suffix(n);
  return std::string(rest);
}

std::optional<int> parse_whole_number(const std::string& text) {
  const std::string body = trim_white_space(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) {
    negative = body[pos] == '-';
    ++pos;
  }
  if (pos == body.size()) return std::nullopt;

  // Accumulate toward the sign so INT_MIN itself fits; beyond the limits, hold there.
  constexpr long long lo = std::numeric_limits<int>::min();
  constexpr long long hi = std::numeric_limits<int>::max();
  long long value = 0;
  for (; pos < body.size(); ++pos) {
    const char c = body[pos];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    value = negative ? std::max(value * 10 - digit, lo - 1) : std::min(value * 10 + digit, hi + 1);
  }
  return static_cast<int>(std::clamp(value, lo, hi));
}

std::vector<std::string> split_labels(const std::string& text) {
  // Captions go by position: an empty piece holds its camera's place, or every camera after
  // it would take the caption of the one before.
  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    labels.push_back(trim_white_space(text.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  while (!labels.empty() && labels.back().empty()) labels.pop_back();
  return labels;
}

std::string join_labels(const std::vector<std::string>& labels) {
  std::string text;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) text += ',';
    text += labels[i];
  }
  return text;
}

RecordingConfig config_from_texts(const std::string& labels, const std::string& path,
                                  const std::string& chunk, const std::string& max) {
  RecordingConfig config;
  config.camera_labels = split_labels(labels);
  config.save_path = trim_white_space(path);
  if (config.save_path.empty()) config.save_path = "recordings";
  const std::optional<int> chunk_value = parse_whole_number(chunk);
  config.chunk_minutes = chunk_value ? chunk_minutes_in_range(*chunk_value) : DIALOG_CHUNK_FALLBACK;
  const std::optional<int> max_value = parse_whole_number(max);
  config.max_minutes =
      max_value ? std::clamp(*max_value, 0, DIALOG_MAX_SESSION) : DIALOG_MAX_SESSION;
  return config;
}

}  // namespace orvanta
