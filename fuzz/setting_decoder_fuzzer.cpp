// Stored settings values: the Base64 stage and the whole decoding, which never fail, and the
// writer's side, which decoding must undo.
//
// Input: a stored value as it stands in a settings file (three prefix characters, then Base64);
// the same bytes also serve as a clear value to store and read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/setting_decoder.h"
#include "config/setting_encoder.h"
#include "fuzz_check.h"

namespace zarvic::fuzz {
namespace {

// The Base64 stage of a stored value's text after its prefix.
std::string Base64Stage(std::string_view text) {
  return StoredCipherText("abc" + std::string(text));
}

void CheckBase64Stage(std::string_view text) {
  const std::string bytes = Base64Stage(text);
  const size_t groups = text.size() / 4;
  // One to three bytes per whole group; a partial group at the end adds nothing.
  ZARVIC_FUZZ_CHECK(bytes.size() >= groups && bytes.size() <= 3 * groups);
  ZARVIC_FUZZ_CHECK(Base64Stage(text.substr(0, groups * 4)) == bytes);
  // Groups are independent: a cut between two groups cuts the bytes as well.
  const size_t cut = groups / 2 * 4;
  ZARVIC_FUZZ_CHECK(Base64Stage(text.substr(0, cut)) + Base64Stage(text.substr(cut)) == bytes);
  // Without "=" every group gives three bytes, whatever else its characters are.
  if (text.substr(0, groups * 4).find('=') == std::string_view::npos) {
    ZARVIC_FUZZ_CHECK(bytes.size() == 3 * groups);
  }
}

void CheckDecoding(std::string_view stored, std::string_view passPhrase) {
  const std::string clear = DecodeSetting(stored, passPhrase);
  const std::string_view base64 = stored.size() > 3 ? stored.substr(3) : std::string_view();
  ZARVIC_FUZZ_CHECK(clear.size() == Base64Stage(base64).size());
}

void CheckRoundTrip(std::string_view clear, std::string_view prefix, std::string_view passPhrase) {
  const std::string stored = EncodeSetting(clear, prefix, passPhrase);
  ZARVIC_FUZZ_CHECK(stored.size() == prefix.size() + (clear.size() + 2) / 3 * 4);
  ZARVIC_FUZZ_CHECK(stored.compare(0, prefix.size(), prefix) == 0);
  ZARVIC_FUZZ_CHECK(DecodeSetting(stored, passPhrase) == clear);
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  using namespace zarvic::fuzz;
  const std::string_view input = AsText(data, size);
  // A second pass phrase from the input itself: decoding must not care what the phrase is.
  const std::string_view ownPhrase = input.substr(0, input.size() % 17);
  try {
    CheckBase64Stage(input);
    CheckDecoding(input, BuildPassPhrase());
    CheckDecoding(input, ownPhrase);
    // A run takes the stored bytes when it reads the file and deciphers them later.
    ZARVIC_FUZZ_CHECK(DecipherText(StoredCipherText(input)) ==
                      DecodeSetting(input, BuildPassPhrase()));
    CheckRoundTrip(input, "Zr1", BuildPassPhrase());
    CheckRoundTrip(input, "abc", ownPhrase);
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }
  return 0;
}
