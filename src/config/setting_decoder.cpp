#include "config/setting_decoder.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/exception.h"

#ifndef ZARVIC_PASSPHRASE
#error "ZARVIC_PASSPHRASE must be defined by the build"
#endif

namespace zarvic {

namespace {

constexpr std::size_t kPrefixLength = 3;
constexpr std::size_t kDigestLength = 20;  // SHA-1
constexpr std::size_t kKeyLength = 24;     // Three DES keys: the SHA-1 digest and four zero bytes.
constexpr std::size_t kBlockLength = 8;
constexpr unsigned kPadValue = 255;

// The value a character stands for in a stored value's Base64 text. A character outside the
// alphabet is neither rejected nor skipped (a stored value never makes decoding fail); it stands
// for 0, so it keeps its place in its group and the groups after it stay aligned.
unsigned Base64Value(char character) {
  const auto c = static_cast<unsigned char>(character);
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPadValue;
  return 0;
}

struct CipherContextDeleter {
  // EVP_CIPHER_CTX_free clears the key schedule and the feedback buffers before releasing them.
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Overwrites a buffer of key material on every way out of the scope that owns it.
template <std::size_t N>
class WipedBytes {
 public:
  WipedBytes() { bytes_.fill(0); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  unsigned char* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<unsigned char, N> bytes_;
};

CipherContext NewCipherContext() {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) throw Exception("Cannot create a cipher context.");
  return context;
}

// Triple DES in 8-bit cipher feedback over `input`, as many output bytes as input bytes. The key
// is the SHA-1 digest of the pass phrase followed by four zero bytes; the initial vector is the
// encryption of the zero block under that key.
std::string Cfb8(std::string_view input, std::string_view passPhrase, bool encrypt) {
  std::string output(input.size(), '\0');
  if (input.empty()) return output;  // Nothing to encipher: no key to make and wipe.

  WipedBytes<kKeyLength> key;
  {
    WipedBytes<EVP_MAX_MD_SIZE> digest;
    unsigned digestLength = 0;
    if (EVP_Digest(passPhrase.data(), passPhrase.size(), digest.data(), &digestLength, EVP_sha1(),
                   nullptr) != 1 ||
        digestLength != kDigestLength) {
      throw Exception("Cannot compute the digest of the pass phrase.");
    }
    std::copy_n(digest.data(), digestLength, key.data());
  }  // The digest is wiped here, as soon as the key is set up.

  WipedBytes<kBlockLength> iv;
  {
    const std::array<unsigned char, kBlockLength> zeroBlock{};
    CipherContext ecb = NewCipherContext();
    int written = 0;
    if (EVP_EncryptInit_ex(ecb.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ecb.get(), 0) != 1 ||
        EVP_EncryptUpdate(ecb.get(), iv.data(), &written, zeroBlock.data(),
                          static_cast<int>(zeroBlock.size())) != 1 ||
        written != static_cast<int>(kBlockLength)) {
      throw Exception("Cannot compute the initial vector.");
    }
  }

  CipherContext cfb = NewCipherContext();
  if (EVP_CipherInit_ex(cfb.get(), EVP_des_ede3_cfb8(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) != 1) {
    throw Exception("Cannot set up the cipher.");
  }
  // One call per chunk keeps each length within the int that the cipher interface takes.
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t done = 0; done < input.size();) {
    const std::size_t length = std::min(kChunk, input.size() - done);
    int written = 0;
    if (EVP_CipherUpdate(cfb.get(), reinterpret_cast<unsigned char*>(output.data() + done),
                         &written, reinterpret_cast<const unsigned char*>(input.data() + done),
                         static_cast<int>(length)) != 1 ||
        written != static_cast<int>(length)) {
      OPENSSL_cleanse(output.data(), output.size());
      throw Exception("Cannot run the cipher.");
    }
    done += length;
  }
  return output;
}

}  // namespace

std::string_view BuildPassPhrase() { return ZARVIC_PASSPHRASE; }

std::string DecodeBase64Groups(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at + 4 <= text.size(); at += 4) {
    const unsigned t0 = Base64Value(text[at]);
    const unsigned t1 = Base64Value(text[at + 1]);
    const unsigned t2 = Base64Value(text[at + 2]);
    const unsigned t3 = Base64Value(text[at + 3]);
    bytes.push_back(static_cast<char>(((t0 << 2) | (t1 >> 4)) & 0xFF));
    if (t2 == kPadValue) continue;
    bytes.push_back(static_cast<char>(((t1 << 4) | (t2 >> 2)) & 0xFF));
    if (t3 == kPadValue) continue;
    bytes.push_back(static_cast<char>(((t2 << 6) | t3) & 0xFF));
  }
  return bytes;
}

std::string DecodeSetting(std::string_view stored, std::string_view passPhrase) {
  const std::string_view text =
      stored.size() > kPrefixLength ? stored.substr(kPrefixLength) : std::string_view();
  return Cfb8(DecodeBase64Groups(text), passPhrase, /*encrypt=*/false);
}

std::string DecodeSetting(std::string_view stored) {
  return DecodeSetting(stored, BuildPassPhrase());
}

std::string EncodeSetting(std::string_view clear, std::string_view prefix,
                          std::string_view passPhrase) {
  const std::string cipherText = Cfb8(clear, passPhrase, /*encrypt=*/true);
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
