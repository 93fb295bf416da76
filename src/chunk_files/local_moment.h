#pragma once
// Moments as a person types and reads them on the command line: local wall-clock time in
// ISO 8601 form, to the millisecond.

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

// parse_local_moment("2026-12-15T10:00:10.250") => ms since 1970 of that local time.
// Takes "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "…:SS" and "…:SS.f" to "…:SS.fff", with a space in
// place of the T; nothing for any other text or a date or time that does not exist.
std::optional<std::int64_t> parse_local_moment(const std::string& text);

// format_local_moment(<2026-12-15 10:00:10.250 local>) => "2026-12-15T10:00:10.250"
std::string format_local_moment(std::int64_t ms_since_epoch);

}  // namespace orvanta
