#include "config/setting_encoder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "config/setting_decoder.h"

namespace zarvic {

std::string EncodeSetting(std::string_view clear, std::string_view prefix,
                          std::string_view passPhrase) {
  const std::string cipherText = TripleDesCfb8(clear, passPhrase, /*encrypt=*/true);
  // EVP_EncodeBlock writes four characters per started group of three bytes and a terminator.
  std::string encoded((cipherText.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t encodedLength = 0;
  constexpr std::size_t kChunk = 3 << 18;  // A multiple of three, so no "=" inside the text.
  for (std::size_t done = 0; done < cipherText.size();) {
    const std::size_t length = std::min(kChunk, cipherText.size() - done);
    encodedLength += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data() + encodedLength),
                        reinterpret_cast<const unsigned char*>(cipherText.data() + done),
                        static_cast<int>(length)));
    done += length;
  }
  encoded.resize(encodedLength);
  return std::string(prefix) + encoded;
}

}  // namespace zarvic
