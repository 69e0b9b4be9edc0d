// Enciphered settings values: the stored form is three prefix characters and the Base64 of the
// Triple DES (CFB-8) ciphertext of the clear value, keyed from the build's pass phrase.
#pragma once

#include <string>
#include <string_view>

namespace zarvic {

// The pass phrase this build was made with (the build setting ZARVIC_PASSPHRASE).
std::string_view BuildPassPhrase();

// The bytes a stored value holds: the Base64 of the text after its three prefix characters,
// read in whole groups of four characters only; "=" shortens its own group, groups are
// independent, a partial group at the end is ignored. They are as many as the clear value's, so
// their count alone says whether the clear value is empty, without deciphering.
std::string StoredCipherText(std::string_view stored);

// The clear value of stored bytes (StoredCipherText), deciphered with the pass phrase (by default
// the build's). Never fails on any bytes; raises only when the cipher library cannot be loaded.
std::string DecipherText(std::string_view cipherText, std::string_view passPhrase);
std::string DecipherText(std::string_view cipherText);

// The clear value of a stored settings value: both stages above. A value not enciphered with
// the same pass phrase decodes to other bytes of the same length.
std::string DecodeSetting(std::string_view stored, std::string_view passPhrase);

// The cipher stage both ways: Triple DES in 8-bit cipher feedback, keyed from the pass phrase;
// as many output bytes as input bytes.
std::string TripleDesCfb8(std::string_view input, std::string_view passPhrase, bool encrypt);

}  // namespace zarvic
