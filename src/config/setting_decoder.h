// Enciphered settings values: the stored form is three prefix characters and the Base64 of the
// Triple DES (CFB-8) ciphertext of the clear value, keyed from the build's pass phrase.
#pragma once

#include <string>
#include <string_view>

namespace zarvic {

// The pass phrase this build was made with (the build setting ZARVIC_PASSPHRASE).
std::string_view BuildPassPhrase();

// The Base64 stage of decoding: whole groups of four characters only, "=" shortens its own
// group, groups are independent, a partial group at the end is ignored.
std::string DecodeBase64Groups(std::string_view text);

// The clear value of a stored settings value, deciphered with the pass phrase. Never fails:
// a value not enciphered with the same pass phrase decodes to other bytes of the same length.
std::string DecodeSetting(std::string_view stored, std::string_view passPhrase);
std::string DecodeSetting(std::string_view stored);

// The writer's side: the stored form of a clear value, with the given three-character prefix.
std::string EncodeSetting(std::string_view clear, std::string_view prefix,
                          std::string_view passPhrase);

}  // namespace zarvic
