// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Failures in tests, by their words: what a face shows is what a test compares, and gtest
// prints a failure that way too.

#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "platform/failure.h"

namespace orvanta {

inline void PrintTo(const Failure& failure, std::ostream* os) {
  *os << '"' << failure_text(failure) << '"';
}

// A reason the system gives no words for, as some drivers' and libraries' codes are.
inline std::error_code wordless_error(int value) {
  struct Wordless final : std::error_category {
    const char* name() const noexcept override { return "wordless"; }
    std::string message(int) const override { return {}; }
  };
  static const Wordless category;
  return {value, category};
}

inline const Failure DISK_FULL{
    FailureKind::System, std::make_error_code(std::errc::no_space_on_device), {}};

// words(none) => none; words(disk full) => "disk full".
inline std::optional<std::string> words(const std::optional<Failure>& failure) {
  if (!failure) return std::nullopt;
  return failure_text(*failure);
}

}  // namespace orvanta
