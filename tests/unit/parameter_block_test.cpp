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
