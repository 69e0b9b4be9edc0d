// Whole-text integer conversion, shared by the option lookups and the update-script numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvic {

// Reads a signed 32-bit integer from the whole text: leading spaces, one optional sign, then
// decimal digits or a hexadecimal number introduced by "$", "x", "X", "0x" or "0X"; nothing may
// follow. Decimal must lie in the 32-bit range; hexadecimal must fit in 32 bits and is taken as
// the two's-complement bit pattern, negated after a "-". Anything else gives nothing.
std::optional<int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt, but a text that does not convert raises EConvertError with
// "'TEXT' is not a valid integer value".
int32_t StrToInt(std::string_view text);

}  // namespace zarvic
