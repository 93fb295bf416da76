#include "settings_manager/settings_manager.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define ORVANTA_POSIX_FILES 1
#endif

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Writing is recursive, so a record nested deeper than this is refused at load time rather
// than risking the stack later; no settings file comes anywhere near it.
constexpr int MAX_NESTING = 512;

// The settings dialog's fixed fallbacks and bounds, independent of the theme's defaults.
constexpr int DIALOG_CHUNK_FALLBACK = 5;
constexpr int DIALOG_MIN_CHUNK = 1;
constexpr int DIALOG_MAX_SESSION = 60;

struct TooDeep {};

// ---------------------------------------------------------------------------------------------
// Text layout

void append_hex4(std::string& out, unsigned value) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at text[i]; returns its code point and advances i, or returns
// U+FFFD and skips one byte when the bytes there are not well-formed UTF-8 (overlong forms,
// encoded surrogates and values beyond U+10FFFF included).
char32_t next_code_point(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (cp >= 0x20 && cp < 0x7F) {
          out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
          const char32_t v = cp - 0x10000;
          append_hex4(out, 0xD800 + (v >> 10));
          append_hex4(out, 0xDC00 + (v & 0x3FF));
        } else {
          append_hex4(out, cp);
        }
    }
  }
  out += '"';
}

// The shortest digits that read back to the same double, laid out as Python's float repr
// does: plain notation for decimal exponents -4 to 15 (always with a fractional part), else
// d.ddde+XX with at least two exponent digits.
void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    // JSON has no spelling for these; the reader never produces them.
    out += "null";
    return;
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string sci(buf, result.ptr);  // e.g. "-1.2345e+17", "5e+00"

  const std::size_t e_pos = sci.find('e');
  std::string mantissa = sci.substr(0, e_pos);
  const int exponent = std::stoi(sci.substr(e_pos + 1));
  const bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  if (negative) out += '-';
  if (exponent >= -4 && exponent <= 15) {
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= count) {
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
}

void append_value(std::string& out, const Settings& value, int depth) {
  const auto newline_indent = [&out](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case Settings::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        newline_indent(depth + 1);
        append_string(out, key);
        out += ": ";
        append_value(out, member, depth + 1);
      }
      newline_indent(depth);
      out += '}';
      return;
    }
    case Settings::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline_indent(depth + 1);
        append_value(out, element, depth + 1);
      }
      newline_indent(depth);
      out += ']';
      return;
    }
    case Settings::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Settings::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Settings::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Settings::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Settings::value_t::number_float: append_real(out, value.get<double>()); return;
    case Settings::value_t::null:
    case Settings::value_t::binary:
    case Settings::value_t::discarded:
    default: out += "null"; return;
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The object in `bytes`, or nothing when they are not a JSON object (or nest absurdly deep).
std::optional<Settings> parse_object(const std::string& bytes) {
  // The parser takes a NUL byte for the end of the input, so a file with a zero-filled tail
  // (as a crash can leave) would pass; a raw NUL is never valid JSON.
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  try {
    const auto limit_depth = [](int depth, Settings::parse_event_t event, Settings&) {
      const bool opens = event == Settings::parse_event_t::object_start ||
                         event == Settings::parse_event_t::array_start;
      if (opens && depth >= MAX_NESTING) throw TooDeep{};
      return true;
    };
    Settings parsed = Settings::parse(bytes, limit_depth);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const Settings::exception&) {
    return std::nullopt;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

// Writes `text` to a fresh file beside `target`, flushed to the disk, and renames it over
// `target`. Returns the failure, if any; the temporary file never outlives the call.
std::error_code replace_file(const fs::path& target, const std::string& text) {
#ifdef ORVANTA_POSIX_FILES
  // Keep the permissions of the file being replaced; a new file gets the usual ones.
  struct stat old_stat {};
  const bool had_file = ::stat(target.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode);

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = target;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return {errno, std::generic_category()};
  }
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::error_code(error, std::generic_category());
  };
  if (had_file && ::fchmod(fd, old_stat.st_mode & 07777) != 0) return fail(errno);
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return {error, std::generic_category()};
  }
#else
  fs::path temp = target;
  temp += ".tmp";
  {
    const auto last_error = [] {
      return errno != 0 ? std::error_code(errno, std::generic_category())
                        : std::make_error_code(std::errc::io_error);
    };
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return last_error();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      const std::error_code error = last_error();
      out.close();
      std::error_code ignored;
      fs::remove(temp, ignored);
      return error;
    }
  }
#endif
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return ec;
}

// ---------------------------------------------------------------------------------------------
// Values

// A whole number of minutes from a JSON number: reals are cut toward zero, and anything
// beyond int is held at its limits.
std::optional<int> minutes_from(const Settings& value) {
  constexpr int lo = std::numeric_limits<int>::min();
  constexpr int hi = std::numeric_limits<int>::max();
  switch (value.type()) {
    case Settings::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
    }
    case Settings::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      return v > static_cast<std::uint64_t>(hi) ? hi : static_cast<int>(v);
    }
    case Settings::value_t::number_float: {
      const double v = std::trunc(value.get<double>());
      if (std::isnan(v)) return std::nullopt;
      if (v <= lo) return lo;
      if (v >= hi) return hi;
      return static_cast<int>(v);
    }
    default: return std::nullopt;
  }
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

const Settings& default_settings() {
  static const Settings defaults = {
      {"camera_labels", Settings::array()},
      {"save_path", "recordings"},
      {"record_chunk_minutes", RECORD_CHUNK_MINUTES},
      {"max_record_minutes", RECORD_MAX_MINUTES},
      {"window_geometry", nullptr},
  };
  return defaults;
}

Settings load_settings() {
  const fs::path path = SETTINGS_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return default_settings();

  try {
    const std::optional<std::string> bytes = read_file(path);
    if (!bytes) return default_settings();
    std::optional<Settings> record = parse_object(*bytes);
    if (!record) return default_settings();

    for (const auto& [key, value] : default_settings().items()) {
      if (!record->contains(key)) (*record)[key] = value;
    }
    return std::move(*record);
  } catch (const std::exception&) {
    // Out of memory on an enormous file, say: a broken file never stops the program.
    return default_settings();
  }
}

void save_settings(const Settings& data) {
  const std::error_code ec = replace_file(SETTINGS_FILE, format_settings(data));
  if (ec) std::cout << "Failed to save settings: " << ec.message() << std::endl;
}

std::string format_settings(const Settings& data) {
  std::string out;
  append_value(out, data, 0);
  return out;
}

RecordingConfig config_from_settings(const Settings& data, RecordingConfig fallback) {
  RecordingConfig config = std::move(fallback);
  if (!data.is_object()) return config;

  if (const auto it = data.find("camera_labels"); it != data.end() && it->is_array()) {
    const bool all_strings =
        std::all_of(it->begin(), it->end(), [](const Settings& v) { return v.is_string(); });
    if (all_strings) config.camera_labels = it->get<std::vector<std::string>>();
  }
  if (const auto it = data.find("save_path"); it != data.end() && it->is_string()) {
    config.save_path = it->get<std::string>();
  }
  if (const auto it = data.find("record_chunk_minutes"); it != data.end()) {
    if (const auto minutes = minutes_from(*it)) config.chunk_minutes = *minutes;
  }
  if (const auto it = data.find("max_record_minutes"); it != data.end()) {
    if (const auto minutes = minutes_from(*it)) config.max_minutes = *minutes;
  }
  return config;
}

void store_config(Settings& data, const RecordingConfig& config) {
  data["camera_labels"] = config.camera_labels;
  data["save_path"] = config.save_path;
  data["record_chunk_minutes"] = config.chunk_minutes;
  data["max_record_minutes"] = config.max_minutes;
}

std::optional<int> parse_whole_number(const std::string& text) {
  const std::string body = trimmed(text);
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
  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string piece = trimmed(text.substr(start, comma - start));
    if (!piece.empty()) labels.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return labels;
}

RecordingConfig config_from_texts(const std::string& labels, const std::string& path,
                                  const std::string& chunk, const std::string& max) {
  RecordingConfig config;
  config.camera_labels = split_labels(labels);
  config.save_path = trimmed(path);
  if (config.save_path.empty()) config.save_path = "recordings";
  const std::optional<int> chunk_value = parse_whole_number(chunk);
  config.chunk_minutes =
      chunk_value ? std::max(*chunk_value, DIALOG_MIN_CHUNK) : DIALOG_CHUNK_FALLBACK;
  const std::optional<int> max_value = parse_whole_number(max);
  config.max_minutes = max_value ? std::min(*max_value, DIALOG_MAX_SESSION) : DIALOG_MAX_SESSION;
  return config;
}

}  // namespace orvanta
