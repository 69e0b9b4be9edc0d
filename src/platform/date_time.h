// Date-time values as days since 30 December 1899 (day 0), the time of day as the fraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvic {

using TDateTime = double;

// The value formatted "dd.mm.yyyy": its day, the whole part toward zero (a negative value
// carries the time of day as a negative fraction).
std::string FormatDateDdMmYyyy(TDateTime value);

// Reads "d.m.yyyy", optionally followed by a blank and "h:nn" or "h:nn:ss". Gives nothing for
// any other text or an impossible date or time.
std::optional<TDateTime> ParseDateTimeText(std::string_view text);

}  // namespace zarvic
