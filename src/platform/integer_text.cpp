/*
 * Reads the text in one pass from left to right, sign and prefix first, then digits, and gives
 * nothing at the first character that does not fit; StrToInt turns that nothing into an
 * EConvertError.
 */
#include "platform/integer_text.h"

#include <string>

#include "platform/exception.h"

namespace zarvic {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<int32_t> TryStrToInt(std::string_view text, THexPrefixes prefixes) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  bool hex = false;
  const bool bareX = prefixes == THexPrefixes::kAlsoBareX;
  if (pos < text.size() &&
      (text[pos] == '$' || (bareX && (text[pos] == 'x' || text[pos] == 'X')))) {
    hex = true;
    pos += 1;
  } else if (pos + 1 < text.size() && text[pos] == '0' &&
             (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    hex = true;
    pos += 2;
  }
  // Without this test "", "-", "$" and "0x" would all convert to 0.
  if (pos >= text.size()) return std::nullopt;

  uint64_t value = 0;
  if (hex) {
    for (; pos < text.size(); ++pos) {
      int digit = HexDigitValue(text[pos]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(digit);
      // Checked after each digit, so value stays below 2^36 and cannot overflow its 64 bits
      // however long the text is.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    // Unsigned negation wraps as two's complement: "$FFFFFFFF" is -1 and "-$FFFFFFFF" is 1.
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // 2147483648 passes here because "-2147483648" is valid; without the minus it is refused after
    // the loop.
    if (value > 0x80000000ull) return std::nullopt;
  }
  if (negative) return static_cast<int32_t>(0 - static_cast<int64_t>(value));
  if (value > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t StrToInt(std::string_view text) {
  if (auto value = TryStrToInt(text)) return *value;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace zarvic
