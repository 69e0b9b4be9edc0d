#include "config/setting_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "config/cipher_library.h"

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

// Overwrites a buffer of key material on every way out of the scope that owns it.
template <std::size_t N>
class WipedBytes {
 public:
  WipedBytes() { bytes_.fill(0); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { CipherApi().cleanse(bytes_.data(), bytes_.size()); }
  unsigned char* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<unsigned char, N> bytes_;
};

// The three DES key schedules, cleared on every way out.
struct TKeySchedules {
  DES_key_schedule k1, k2, k3;
  TKeySchedules() = default;
  TKeySchedules(const TKeySchedules&) = delete;
  TKeySchedules& operator=(const TKeySchedules&) = delete;
  ~TKeySchedules() { CipherApi().cleanse(this, sizeof *this); }
};

}  // namespace

// Triple DES in 8-bit cipher feedback over `input`, as many output bytes as input bytes. The key
// is the SHA-1 digest of the pass phrase followed by four zero bytes; the initial vector is the
// encryption of the zero block under that key.
//
// libcrypto's block-level SHA-1 and DES functions are used rather than its EVP interface: they
// give the same bytes, and a run that decodes one password does not pay for loading the
// library's algorithm providers (milliseconds, at every start of an installer's call).
std::string TripleDesCfb8(std::string_view input, std::string_view passPhrase, bool encrypt) {
  std::string output(input.size(), '\0');
  if (input.empty()) return output;  // Nothing to encipher: no key to make and wipe.
  const TCipherApi& api = CipherApi();
  WipedBytes<kKeyLength> key;
  {
    WipedBytes<kDigestLength> digest;
    SHA_CTX sha;
    api.sha1_init(&sha);
    api.sha1_update(&sha, passPhrase.data(), passPhrase.size());
    api.sha1_final(digest.data(), &sha);
    api.cleanse(&sha, sizeof sha);
    std::copy_n(digest.data(), kDigestLength, key.data());
  }  // The digest is wiped here, as soon as the key is set up.
  TKeySchedules schedules;
  const auto block = [&](std::size_t index) {
    return reinterpret_cast<const_DES_cblock*>(key.data() + index * kBlockLength);
  };
  api.des_set_key_unchecked(block(0), &schedules.k1);
  api.des_set_key_unchecked(block(1), &schedules.k2);
  api.des_set_key_unchecked(block(2), &schedules.k3);

  // The feedback register starts as the initial vector and is wiped with it.
  WipedBytes<kBlockLength> iv;
  {
    DES_cblock zeroBlock = {};
    api.des_ecb3_encrypt(&zeroBlock, reinterpret_cast<DES_cblock*>(iv.data()), &schedules.k1,
                         &schedules.k2, &schedules.k3, DES_ENCRYPT);
  }
  constexpr std::size_t kChunk = 1 << 20;  // keeps each length within the interface's long
  for (std::size_t done = 0; done < input.size();) {
    const std::size_t length = std::min(kChunk, input.size() - done);
    api.des_ede3_cfb_encrypt(reinterpret_cast<const unsigned char*>(input.data() + done),
                             reinterpret_cast<unsigned char*>(output.data() + done), 8,
                             static_cast<long>(length), &schedules.k1, &schedules.k2, &schedules.k3,
                             reinterpret_cast<DES_cblock*>(iv.data()),
                             encrypt ? DES_ENCRYPT : DES_DECRYPT);
    done += length;
  }
  return output;
}

std::string_view BuildPassPhrase() { return ZARVIC_PASSPHRASE; }

namespace {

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

}  // namespace

std::string StoredCipherText(std::string_view stored) {
  const std::string_view text =
      stored.size() > kPrefixLength ? stored.substr(kPrefixLength) : std::string_view();
  return DecodeBase64Groups(text);
}

std::string DecipherText(std::string_view cipherText, std::string_view passPhrase) {
  return TripleDesCfb8(cipherText, passPhrase, /*encrypt=*/false);
}

std::string DecipherText(std::string_view cipherText) {
  return DecipherText(cipherText, BuildPassPhrase());
}

std::string DecodeSetting(std::string_view stored, std::string_view passPhrase) {
  return DecipherText(StoredCipherText(stored), passPhrase);
}

}  // namespace zarvic
