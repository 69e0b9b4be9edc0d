// The writer's side of enciphered settings values, for zarvic-encode and the tests: it links
// libcrypto directly, which zarvic itself does not (it loads the library when it deciphers).
#pragma once

#include <string>
#include <string_view>

namespace zarvic {

// The stored form of a clear value, with the given three-character prefix; DecodeSetting with
// the same pass phrase gives the clear value back.
std::string EncodeSetting(std::string_view clear, std::string_view prefix,
                          std::string_view passPhrase);

}  // namespace zarvic
