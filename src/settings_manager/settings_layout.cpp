// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_manager/settings_layout.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace orvanta {

namespace {

// Writes exactly four digits, highest first, from the low 16 bits only; larger code points must be
// split by the caller. 0xE9 gives 00e9.
void append_hex4(std::string& out, unsigned value) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at text[i]; returns its code point and advances i, or returns
// U+FFFD and skips one byte when the bytes there are not well-formed UTF-8 (overlong forms,
// encoded surrogates and values beyond U+10FFFF included).
char32_t next_code_point(const std::string& text, std::size_t& i) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
  // the ASCII test below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int length = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. It exposes overlong forms: C0 AF decodes to
  // 0x2F, below 0x80.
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
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text is
  // not read past it.
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      // Only the lead is skipped, so the byte that broke the sequence is decoded afresh: E2 41 42
      // gives U+FFFD, then A and B.
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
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
  // next_code_point() moves i on by at least one byte, so the loop has no step of its own and
  // still ends.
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
          // Beyond 16 bits JSON needs a surrogate pair: U+1F600 leaves v = 0xF600, written as d83d
          // and de00.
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
  // Without a precision argument, to_chars gives the shortest digits that round-trip, which fit
  // easily in the buffer.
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

  // The sign was taken from the text, not by comparing with 0, so negative zero keeps it and comes
  // out as -0.0.
  if (negative) out += '-';
  if (exponent >= -4 && exponent <= 15) {
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    // 1.2e-04 has point -3: three zeros follow "0.", giving 0.00012.
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= count) {
      // 5e+02 has point 3 and one digit, so two zeros are added: 500.0. The ".0" keeps a whole
      // value recognisable as a real number.
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      out += ".0";
    } else {
      // 1.2345e+03 has point 4, which splits the digits into 1234.5.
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
        // The comma goes before every member but the first, as JSON allows none after the last.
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
    // Kept apart from the signed case so that values above the int64_t maximum are written
    // unchanged.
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

}  // namespace

std::string format_settings(const Settings& data) {
  std::string out;
  append_value(out, data, 0);
  return out;
}

}  // namespace orvanta
