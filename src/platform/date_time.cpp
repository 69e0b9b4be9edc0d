/*
 * Converts between calendar text and day counts held in a double. Parsing walks one position
 * through the text, each helper advancing it past what it accepted, and the first mismatch ends
 * the attempt with no value.
 */
#include "platform/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace zarvic {

namespace {

// Day counts are differences from this date, so 1 January 1900 is 2 and earlier dates are
// negative.
constexpr std::chrono::sys_days kDayZero =
    std::chrono::year{1899} / std::chrono::December / std::chrono::day{30};

// Reads 1 to `maxDigits` decimal digits.
std::optional<int> ReadNumber(std::string_view text, size_t& pos, size_t maxDigits) {
  size_t start = pos;
  int value = 0;
  // The digit limit also keeps the value far from overflow; surplus digits stay unread for the
  // caller's next check to refuse.
  while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string FormatDateDdMmYyyy(TDateTime value) {
  const std::chrono::sys_days date =
      kDayZero + std::chrono::days{static_cast<int64_t>(std::trunc(value))};
  const std::chrono::year_month_day ymd{date};
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  return text;
}

std::optional<TDateTime> ParseDateTimeText(std::string_view text) {
  size_t pos = 0;
  auto day = ReadNumber(text, pos, 2);
  if (!day || !Expect(text, pos, '.')) return std::nullopt;
  auto month = ReadNumber(text, pos, 2);
  if (!month || !Expect(text, pos, '.')) return std::nullopt;
  size_t yearStart = pos;
  auto year = ReadNumber(text, pos, 4);
  if (!year || pos - yearStart != 4) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*year},
                                        std::chrono::month{static_cast<unsigned>(*month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  // Must precede the conversion to sys_days, which would carry 31.4.2024 over to 1 May instead of
  // refusing it.
  if (!ymd.ok()) return std::nullopt;
  TDateTime value = static_cast<TDateTime>((std::chrono::sys_days{ymd} - kDayZero).count());
  if (pos == text.size()) return value;

  if (!Expect(text, pos, ' ')) return std::nullopt;
  auto hour = ReadNumber(text, pos, 2);
  if (!hour || !Expect(text, pos, ':')) return std::nullopt;
  size_t minuteStart = pos;
  auto minute = ReadNumber(text, pos, 2);
  if (!minute || pos - minuteStart != 2) return std::nullopt;
  int second = 0;
  // Seconds are optional, but once anything follows the minutes it must be a colon and exactly two
  // digits ending the text.
  if (pos < text.size()) {
    if (!Expect(text, pos, ':')) return std::nullopt;
    size_t secondStart = pos;
    auto seconds = ReadNumber(text, pos, 2);
    if (!seconds || pos - secondStart != 2 || pos != text.size()) return std::nullopt;
    second = *seconds;
  }
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
  const double fraction = (*hour * 3600.0 + *minute * 60.0 + second) / 86400.0;
  // Before day 0 the time is subtracted, so that truncation still yields the day: 29.12.1899 06:00
  // is -1 - 0.25 = -1.25, which FormatDateDdMmYyyy cuts back to -1. Adding would give -0.75 and
  // print 30.12.1899.
  return value < 0 ? value - fraction : value + fraction;
}

}  // namespace zarvic
