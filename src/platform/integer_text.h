// Whole-text integer conversion, shared by the option lookups and the update-script numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvic {

// Which prefixes introduce a hexadecimal number: "$", "0x" and "0X" always; a bare "x" or "X"
// only in option values.
enum class THexPrefixes { kDollarOr0x, kAlsoBareX };

// Reads a signed 32-bit integer from the whole text: leading spaces, one optional sign, then
// decimal digits or a hexadecimal number introduced by one of the prefixes; nothing may follow.
// Decimal must lie in the 32-bit range; hexadecimal must fit in 32 bits and is taken as the
// two's-complement bit pattern, negated after a "-". Anything else gives nothing.
std::optional<int32_t> TryStrToInt(std::string_view text,
                                   THexPrefixes prefixes = THexPrefixes::kDollarOr0x);

// As TryStrToInt with "$" and "0x", but a text that does not convert raises EConvertError with
// "'TEXT' is not a valid integer value".
int32_t StrToInt(std::string_view text);

}  // namespace zarvic
