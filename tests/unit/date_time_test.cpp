#include "platform/date_time.h"

#include <gtest/gtest.h>

namespace zarvic {
namespace {

// Each date read as text is its day number, and the day number formats as that text.
TEST(DateTimeTest, DayZeroAndFormatting) {
  struct {
    int64_t days;
    const char* text;
  } cases[] = {
      {0, "30.12.1899"},      {2, "01.01.1900"},     {42095, "01.04.2015"},
      {-15018, "17.11.1858"}, {36585, "29.02.2000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDateTimeText(c.text), static_cast<TDateTime>(c.days)) << c.text;
    EXPECT_EQ(FormatDateDdMmYyyy(static_cast<TDateTime>(c.days)), c.text);
    const double withTime = c.days < 0 ? c.days - 0.75 : c.days + 0.75;
    EXPECT_EQ(FormatDateDdMmYyyy(withTime), c.text);
  }
  // Before day 0 the time of day is a negative fraction of the same day.
  EXPECT_EQ(FormatDateDdMmYyyy(-1.25), "29.12.1899");
}

TEST(DateTimeTest, TextInTheShortDateFormat) {
  struct {
    const char* text;
    std::optional<TDateTime> value;
  } cases[] = {
      {"01.04.2015", 42095},         {"1.4.2015", 42095},
      {"01.04.2015 12:00", 42095.5}, {"01.04.2015 06:00:00", 42095.25},
      {"30.02.2015", std::nullopt},  {"2015-04-01", std::nullopt},
      {"01.04.15", std::nullopt},    {"01.04.2015 24:00", std::nullopt},
      {"01.04.2015 ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDateTimeText(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace zarvic
