#include "config/setting_decoder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "config/setting_encoder.h"

namespace {

using zarvic::BuildPassPhrase;
using zarvic::DecipherText;
using zarvic::DecodeSetting;
using zarvic::EncodeSetting;
using zarvic::StoredCipherText;

using namespace std::string_literals;

// The pass phrase of the vectors below; deliberately not the build's default.
constexpr std::string_view kTestPassPhrase = "zarvic unit tests";

// Standard padded Base64, from OpenSSL, to build stored values from chosen cipher bytes.
std::string ToBase64(std::string_view bytes) {
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

struct Base64Case {
  std::string text;
  std::string bytes;
};

// The Base64 stage, after the three prefix characters.
TEST(StoredCipherText, DecodesWholeGroupsByTheirOwnPadding) {
  const Base64Case cases[] = {
      {"QUJD", "\x41\x42\x43"},
      {"QUI=", "\x41\x42"},
      {"QQ==", "\x41"},
      {"QQ=A", "\x41"},  // The third character decides: the group gives one byte.
      {"QQ==QUJD", "\x41\x41\x42\x43"},
      {"QUJDRA", "\x41\x42\x43"},  // The partial group at the end is ignored.
      {"QUJDRA==", "\x41\x42\x43\x44"},
      {"", ""},
      {"QUJ", ""},
      {"QUJDR", "\x41\x42\x43"},
      {"Zm9vYmFy", "foobar"},
      {"AAAA", "\x00\x00\x00"s},
      {"////", "\xff\xff\xff"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Q===", "\x4f"},          // "=" stands for 255 in the formulas, kept to 8 bits.
      {"====", "\xff"},          // A group of pad characters still gives its first byte.
      {"==QQ", "\xff\xf4\x10"},  // Only the third and fourth characters shorten a group.
      {"QUI=QQ==QUJD", "\x41\x42\x41\x41\x42\x43"},
      // Characters outside the alphabet stand for 0 and keep their place in the group.
      {"QQ*A", "\x41\x00\x00"s},
      {"Q*==", "\x40"},
      {"QUJD\nRA==", "\x41\x42\x43\x01\x10"},  // A line break is neither skipped nor refused.
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    EXPECT_EQ(StoredCipherText("abc" + c.text), c.bytes);
  }
}

// Stored values made with the openssl command line (OpenSSL 3.0), independently of Zarvic:
//
//   P='zarvic unit tests'
//   KEY=$(printf '%s' "$P" | openssl dgst -sha1 -binary | xxd -p -c 256)00000000
//   IV=$(head -c 8 /dev/zero | openssl enc -des-ede3 -K "$KEY" -nopad -nosalt | xxd -p -c 256)
//   enc() { printf "$1" | openssl enc -des-ede3-cfb8 -K "$KEY" -iv "$IV" | openssl base64 -A; }
//   enc 'hunter2'; enc 'x'; enc 'correct horse battery staple'
//   enc 'Gr\374\337e\r\nZeile 2\377\200'; enc 'masterkey'; enc '12345678'
//
// giving KEY=76a3774303698ab9da17171725f23901b9957cc000000000 and IV=6c9b3f3fba229ea2; each
// stored value below is a three-character prefix followed by one of the Base64 texts.
struct Vector {
  std::string stored;
  std::string clear;
};

const Vector kVectors[] = {
    {"Zq7UzV9C7+upQ==", "hunter2"},
    {"a1BQw==", "x"},
    {"//+WIdBvGGKWry+nouJdH6OAxDBV5J2SQzp5Fws3g==", "correct horse battery staple"},
    {"k9QfOmLfO6YnGk0h1Xqin3TxA==",
     "Gr\xfc\xdf"
     "e\r\nZeile 2\xff\x80"},
    {"xyzVi5XyPkDESTp", "masterkey"},
    {"000CoaDbrjusPo=", "12345678"},
};

TEST(DecodeSetting, DecodesValuesEncipheredByTheOpensslCommandLine) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE("stored: " + v.stored);
    EXPECT_EQ(DecodeSetting(v.stored, kTestPassPhrase), v.clear);
  }
}

TEST(DecodeSetting, ValueWithoutItsPadCharactersLosesItsLastPartialGroup) {
  const Vector cases[] = {
      {"Zq7UzV9C7+upQ", "hunter"},
      {"a1BQw", ""},
      {"000CoaDbrjusPo", "123456"},
  };
  for (const Vector& c : cases) {
    SCOPED_TRACE("stored: " + c.stored);
    EXPECT_EQ(DecodeSetting(c.stored, kTestPassPhrase), c.clear);
  }
}

TEST(DecodeSetting, GivesTheEmptyTextWithoutAWholeBase64Group) {
  const std::string cases[] = {"", "x", "xy", "xyz", "xyzQ", "xyzQUJ", "QUJD", "xyz==="};
  for (const std::string& stored : cases) {
    SCOPED_TRACE("stored: " + stored);
    EXPECT_EQ(DecodeSetting(stored, kTestPassPhrase), "");
  }
}

TEST(DecodeSetting, PrefixHasNoInfluence) {
  const std::string body = "WIdBvGGKWry+nouJdH6OAxDBV5J2SQzp5Fws3g==";
  const std::string prefixes[] = {"abc", "QUJ", "===", "\0\0\0"s, "\xff\n\r", "   ", "WId"};
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE("prefix bytes: " + std::to_string(static_cast<unsigned char>(prefix[0])));
    EXPECT_EQ(DecodeSetting(prefix + body, kTestPassPhrase), "correct horse battery staple");
  }
}

TEST(DecodeSetting, ResultHasAsManyBytesAsTheBase64Stage) {
  const std::string cases[] = {
      "abcQUJD",     "abcQUI=",   "abcQQ==",          "abcQQ=A",         "abcQQ==QUJD",
      "abcQUJDRA",   "abc====",   "abc==QQ",          "abc*#!?~~~~",     "plain text password",
      "abc\x80\xff", "abcQUJD\n", "abcQUI=QQ==QUJD=", "abcQUJDQUJDQUJD", "abcZm9vYmFyYmF6cXV4",
  };
  for (const std::string& stored : cases) {
    SCOPED_TRACE("stored: " + stored);
    EXPECT_EQ(DecodeSetting(stored, kTestPassPhrase).size(), StoredCipherText(stored).size());
  }
}

// Cipher bytes of a value long enough for several cipher blocks, from the vectors above.
std::string LongCipherBytes() {
  return StoredCipherText("abcWIdBvGGKWry+nouJdH6OAxDBV5J2SQzp5Fws3g==");
}

TEST(DecodeSetting, CuttingCipherBytesOffTheEndCutsTheSameClearBytes) {
  const std::string cipher = LongCipherBytes();
  const std::string clear = "correct horse battery staple";
  ASSERT_EQ(cipher.size(), clear.size());
  const std::size_t cuts[] = {1, 2, 3, 7, 8, 9, 16, 20, 27, 28};
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("bytes cut: " + std::to_string(cut));
    const std::string shorter = cipher.substr(0, cipher.size() - cut);
    EXPECT_EQ(DecodeSetting("abc" + ToBase64(shorter), kTestPassPhrase),
              clear.substr(0, clear.size() - cut));
  }
}

TEST(DecodeSetting, ChangedCipherByteAffectsOnlyItsOwnAndTheNextEightClearBytes) {
  const std::string cipher = LongCipherBytes();
  const std::string clear = "correct horse battery staple";
  struct Change {
    std::size_t position;
    unsigned char flip;
  };
  const Change changes[] = {{0, 0x01}, {1, 0x80},  {5, 0xff},  {7, 0x10},
                            {8, 0x01}, {13, 0x42}, {19, 0x01}, {27, 0x20}};
  for (const Change& change : changes) {
    SCOPED_TRACE("position: " + std::to_string(change.position));
    std::string changed = cipher;
    changed[change.position] = static_cast<char>(changed[change.position] ^ change.flip);
    const std::string decoded = DecodeSetting("abc" + ToBase64(changed), kTestPassPhrase);
    ASSERT_EQ(decoded.size(), clear.size());
    for (std::size_t i = 0; i < clear.size(); ++i) {
      SCOPED_TRACE("clear byte: " + std::to_string(i));
      if (i < change.position || i > change.position + 8) {
        EXPECT_EQ(decoded[i], clear[i]);
      } else if (i == change.position) {
        // The clear byte at the changed place is the cipher byte XOR a keystream byte that the
        // change cannot reach, so it changes by exactly the same bits.
        EXPECT_EQ(static_cast<unsigned char>(decoded[i] ^ clear[i]), change.flip);
      }
    }
  }
}

TEST(EncodeSetting, WritesWhatTheOpensslCommandLineWrites) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE("clear: " + v.clear);
    EXPECT_EQ(EncodeSetting(v.clear, v.stored.substr(0, 3), kTestPassPhrase), v.stored);
  }
}

struct RoundTrip {
  std::string clear;
  std::string passPhrase;
};

TEST(EncodeSetting, DecodesBackToTheClearValue) {
  const std::string longText(1000, 'q');
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  const RoundTrip cases[] = {
      {"", "zarvic unit tests"},
      {"a", "zarvic unit tests"},
      {"masterkey", "zarvic unit tests"},
      {"\0\0\0"s, "zarvic unit tests"},
      {allBytes, "zarvic unit tests"},
      {"line one\r\nline two\n", "another pass phrase"},
      {longText, "another pass phrase"},
      {"SYSDBA", ""},  // An empty pass phrase still gives a key: the digest of no bytes.
      {"server:/var/lib/firebird/3.0/data/app.fdb", "\xff\x01 pass phrase with bytes"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE("clear size: " + std::to_string(c.clear.size()));
    const std::string stored = EncodeSetting(c.clear, "Kx9", c.passPhrase);
    EXPECT_EQ(stored.substr(0, 3), "Kx9");
    EXPECT_EQ(stored.size(), 3 + (c.clear.size() + 2) / 3 * 4);
    EXPECT_EQ(DecodeSetting(stored, c.passPhrase), c.clear);
  }
}

TEST(EncodeSetting, WrongPassPhraseGivesOtherBytesOfTheSameLength) {
  const RoundTrip cases[] = {
      {"hunter2", "zarvic unit tests!"},
      {"x", "Zarvic unit tests"},
      {"correct horse battery staple", ""},
      {"12345678", "zarvic unit test"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE("wrong pass phrase: " + c.passPhrase);
    const std::string stored = EncodeSetting(c.clear, "abc", kTestPassPhrase);
    const std::string decoded = DecodeSetting(stored, c.passPhrase);
    EXPECT_EQ(decoded.size(), c.clear.size());
    EXPECT_NE(decoded, c.clear);
  }
}

TEST(DecodeSetting, WithoutPassPhraseUsesTheBuildOne) {
  EXPECT_EQ(BuildPassPhrase(), ZARVIC_TEST_PASSPHRASE);
  const std::string clears[] = {"", "s3cret", "correct horse battery staple"};
  for (const std::string& clear : clears) {
    SCOPED_TRACE("clear: " + clear);
    // The way a run reads a value: the stored bytes when the file is read, deciphered later.
    EXPECT_EQ(DecipherText(StoredCipherText(EncodeSetting(clear, "abc", ZARVIC_TEST_PASSPHRASE))),
              clear);
  }
}

}  // namespace
