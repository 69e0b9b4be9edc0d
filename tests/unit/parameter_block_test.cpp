#include "db/parameter_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/fib_errors.h"

namespace zarvic {
namespace {

using TBytes = std::vector<unsigned char>;

TEST(ParameterBlockTest, ItemsAndLengths) {
  TParameterBlock block;
  block.AddByte(2).AddByte(2).AddText8(28, "SYSDBA").AddText16(106, "ab").AddInt32(108, 0x1000);
  EXPECT_EQ(block.Bytes(), (TBytes{2, 2, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 106, 2, 0, 'a', 'b',
                                   108, 0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(block.Length(), 20);
}

TEST(ParameterBlockTest, RefusesWhatItsLengthFieldCannotHold) {
  struct {
    size_t size;
    bool wide;
    bool refused;
  } cases[] = {{255, false, false}, {256, false, true}, {65535, true, false}, {65536, true, true}};
  for (const auto& c : cases) {
    TParameterBlock block;
    const std::string text(c.size, 'x');
    try {
      c.wide ? block.AddText16(5, text) : block.AddText8(28, text);
      EXPECT_FALSE(c.refused) << c.size;
      EXPECT_EQ(block.Bytes().size(), c.size + (c.wide ? 3 : 2));
    } catch (const EFIBClientError& e) {
      EXPECT_TRUE(c.refused) << c.size;
      EXPECT_EQ(e.Message(), "Parameter value too long: " + std::to_string(c.size) +
                                 " bytes where at most " + (c.wide ? "65535" : "255") + " fit.");
      EXPECT_TRUE(block.Bytes().empty()) << "a refused item left bytes behind";
    }
  }
}

// A login is refused by its byte count alone, before any block holds it: an attach carries at
// most 31 bytes (a longer one brings a Firebird 3.0.11 server down), login maintenance at most 63.
TEST(ParameterBlockTest, RefusesAUserNameLongerThanServersTake) {
  struct {
    size_t size;
    size_t maximum;
    bool refused;
  } cases[] = {
      {0, kMaxAttachUserNameLength, false},  {31, kMaxAttachUserNameLength, false},
      {32, kMaxAttachUserNameLength, true},  {64, kMaxAttachUserNameLength, true},
      {255, kMaxAttachUserNameLength, true}, {63, kMaxLoginNameLength, false},
      {64, kMaxLoginNameLength, true},       {100, kMaxLoginNameLength, true},
      {255, kMaxLoginNameLength, true},      {300, kMaxLoginNameLength, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " of at most " + std::to_string(c.maximum));
    // A UTF-8 name counts by its bytes, not its characters.
    std::string name;
    while (name.size() + 2 <= c.size) name += "\xC3\xA9";
    name.resize(c.size, 'x');
    try {
      CheckUserNameLength(name, c.maximum);
      EXPECT_FALSE(c.refused);
    } catch (const EFIBClientError& e) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(e.Message(), "User name too long: " + std::to_string(c.size) +
                                 " bytes where at most " + std::to_string(c.maximum) + " fit.");
    }
  }
}

TEST(ReplyReaderTest, ReadsLittleEndianAndText) {
  const TBytes reply = {62, 3, 0, 'a', 'b', 'c', 5, 0x78, 0x56, 0x34, 0x12, 1};
  TReplyReader reader(reply, "Unexpected Output buffer value");
  EXPECT_EQ(reader.ReadByte(), 62);
  EXPECT_EQ(reader.ReadText16(), "abc");
  EXPECT_EQ(reader.ReadByte(), 5);
  EXPECT_EQ(reader.ReadUInt32(), 0x12345678u);
  EXPECT_EQ(reader.PeekByte(), 1);
  EXPECT_EQ(reader.ReadByte(), 1);
  EXPECT_TRUE(reader.AtEnd());
}

// Every truncation of a well-formed reply is refused cleanly, never read past.
TEST(ReplyReaderTest, EveryTruncationIsRefused) {
  const TBytes reply = {62, 3, 0, 'a', 'b', 'c', 5, 0x78, 0x56, 0x34, 0x12};
  for (size_t length = 0; length < reply.size(); ++length) {
    const TBytes cut(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(length));
    TReplyReader reader(cut, "Unexpected Output buffer value");
    try {
      reader.ReadByte();
      reader.ReadText16();
      reader.ReadByte();
      reader.ReadUInt32();
      ADD_FAILURE() << "no refusal at length " << length;
    } catch (const EFIBClientError& e) {
      EXPECT_EQ(e.Message(), "Unexpected Output buffer value");
    }
  }
}

}  // namespace
}  // namespace zarvic
