#include "db/parameter_block.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <functional>
#include <string>
#include <vector>

#include "db/attach_block.h"
#include "db/fib_errors.h"
#include "support/bytes.h"
#include "support/helpers.h"

namespace zarvic {

using testing::ExpectRefusal;
namespace {

using testing::BytesOf;
using testing::Joined;
using testing::TBytes;

// Every block whole, byte for byte as the server receives it: the kind's header, then the items
// with the kind's length width.
TEST(ParameterBlockTest, WholeBlocksAsSent) {
  const std::string password255(255, 'p');
  const std::string name300(300, 'n');
  struct {
    const char* title;
    std::function<TParameterBlock()> build;
    TBytes expected;
  } cases[] = {
      {"database attach", [] { return DatabaseAttachBlock({"WIN1250", "SYSDBA", "masterkey"}); },
       Joined({{1, 48, 7},
               BytesOf("WIN1250"),
               {28, 6},
               BytesOf("SYSDBA"),
               {29, 9},
               BytesOf("masterkey"),
               {77, 0}})},
      {"database attach with an empty password and the longest user name",
       [] { return DatabaseAttachBlock({"WIN1250", std::string(31, 'U'), ""}); },
       Joined({{1, 48, 7},
               BytesOf("WIN1250"),
               {28, 31},
               BytesOf(std::string(31, 'U')),
               {29, 0, 77, 0}})},
      {"service attach", [] { return ServiceAttachBlock("SYSDBA", "masterkey"); },
       Joined({{2, 2, 28, 6}, BytesOf("SYSDBA"), {29, 9}, BytesOf("masterkey"), {118, 0}})},
      {"service attach with the longest password",
       [&] { return ServiceAttachBlock("", password255); },
       Joined({{2, 2, 28, 0, 29, 255}, BytesOf(password255), {118, 0}})},
      {"database attach header alone", [] { return TParameterBlock::Attach(); }, {1}},
      {"service attach header alone", [] { return TParameterBlock::ServiceAttach(); }, {2, 2}},
      {"service start: the action byte alone",
       [] { return TParameterBlock::ServiceStart(isc_action_svc_display_user); },
       {7}},
      {"service start: two-byte text lengths, four-byte numbers",
       [] {
         return TParameterBlock::ServiceStart(isc_action_svc_backup)
             .AddText(isc_spb_dbname, "/srv/db/main.fdb")
             .AddInt32(isc_spb_options, 0)
             .AddText(isc_spb_bkp_file, "/srv/db/nightly.fbk");
       },
       Joined({{1, 106, 16, 0},
               BytesOf("/srv/db/main.fdb"),
               {108, 0, 0, 0, 0, 5, 19, 0},
               BytesOf("/srv/db/nightly.fbk")})},
      {"service start: a text of 300 bytes and a number with every byte set",
       [&] {
         return TParameterBlock::ServiceStart(isc_action_svc_restore)
             .AddInt32(isc_spb_options, 0x12345678)
             .AddText(isc_spb_dbname, name300);
       },
       Joined({{2, 108, 0x78, 0x56, 0x34, 0x12, 106, 0x2C, 0x01}, BytesOf(name300)})},
      {"a mark alone: a length byte 0 in attach blocks, nothing in service start blocks",
       [] { return TParameterBlock::ServiceAttach().AddFlag(isc_spb_utf8_filename).AddFlag(1); },
       {2, 2, 118, 0, 1, 0}},
      {"a mark alone in a service start block",
       [] { return TParameterBlock::ServiceStart(isc_action_svc_backup).AddFlag(isc_spb_verbose); },
       {1, isc_spb_verbose}},
      {"attach blocks put a length byte before a number",
       [] { return TParameterBlock::Attach().AddInt32(isc_dpb_connect_timeout, 0x1000); },
       {1, 57, 4, 0x00, 0x10, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const TParameterBlock block = c.build();
    EXPECT_EQ(block.Bytes(), c.expected) << c.title;
    EXPECT_EQ(block.Length(), c.expected.size()) << c.title;
  }
}

// A value too long for its length field, or an item that would make the block too long, is
// refused when it is added, with the block left as it was; the length field's refusal comes first.
TEST(ParameterBlockTest, RefusesWhatItsLengthFieldOrTheBlockCannotHold) {
  struct {
    TBlockKind kind;
    size_t before;  // bytes of a text item added first (service start blocks only)
    size_t size;    // the text item added then
    std::string refusal;
  } cases[] = {
      {TBlockKind::kAttach, 0, 255, ""},
      {TBlockKind::kAttach, 0, 256, "Parameter value too long: 256 bytes where at most 255 fit."},
      {TBlockKind::kServiceAttach, 0, 255, ""},
      {TBlockKind::kServiceAttach, 0, 300,
       "Parameter value too long: 300 bytes where at most 255 fit."},
      // Action byte, item, two length bytes: 65531 bytes of text fill the block.
      {TBlockKind::kServiceStart, 0, 65531, ""},
      {TBlockKind::kServiceStart, 0, 65532,
       "Parameter block too long: 65536 bytes where at most 65535 fit."},
      {TBlockKind::kServiceStart, 0, 65535,
       "Parameter block too long: 65539 bytes where at most 65535 fit."},
      {TBlockKind::kServiceStart, 0, 65536,
       "Parameter value too long: 65536 bytes where at most 65535 fit."},
      {TBlockKind::kServiceStart, 0, 70000,
       "Parameter value too long: 70000 bytes where at most 65535 fit."},
      {TBlockKind::kServiceStart, 40000, 25528, ""},
      {TBlockKind::kServiceStart, 40000, 25529,
       "Parameter block too long: 65536 bytes where at most 65535 fit."},
      {TBlockKind::kServiceStart, 40000, 65536,
       "Parameter value too long: 65536 bytes where at most 65535 fit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.size));
    TParameterBlock block = c.kind == TBlockKind::kAttach ? TParameterBlock::Attach()
                            : c.kind == TBlockKind::kServiceAttach
                                ? TParameterBlock::ServiceAttach()
                                : TParameterBlock::ServiceStart(1);
    if (c.before > 0) block.AddText(106, std::string(c.before, 'b'));
    const TBytes before = block.Bytes();
    const size_t width = c.kind == TBlockKind::kServiceStart ? 2 : 1;
    try {
      block.AddText(5, std::string(c.size, 'x'));
      EXPECT_EQ(c.refusal, "");
      EXPECT_EQ(block.Bytes().size(), before.size() + 1 + width + c.size);
      EXPECT_EQ(block.Length(), block.Bytes().size());
    } catch (const EFIBClientError& e) {
      EXPECT_EQ(e.Message(), c.refusal);
      EXPECT_EQ(block.Bytes(), before) << "a refused item left bytes behind";
    }
  }
  // A number item that would not fit is refused the same way.
  TParameterBlock block = TParameterBlock::ServiceStart(1);
  block.AddText(106, std::string(65527, 'b'));
  try {
    block.AddInt32(108, 0);
    FAIL() << "no refusal";
  } catch (const EFIBClientError& e) {
    EXPECT_EQ(e.Message(), "Parameter block too long: 65536 bytes where at most 65535 fit.");
    EXPECT_EQ(block.Bytes().size(), 65531u);
  }
}

// The attach blocks refuse the login in the order the values are laid out; the user name is held
// to what an attach may carry before anything else of it is looked at.
TEST(ParameterBlockTest, AttachBlocksRefuseTheFirstValueThatCannotBeSent) {
  const std::string longName(300, 'u');
  const std::string longPassword(300, 'p');
  const std::string userTooLong = "User name too long: 300 bytes where at most 31 fit.";
  const std::string passwordTooLong = "Password too long: 300 bytes where at most 255 fit.";
  struct {
    const char* title;
    std::function<void()> build;
    std::string refusal;
  } cases[] = {
      {"database: user name", [&] { DatabaseAttachBlock({"WIN1250", longName, "x"}); },
       userTooLong},
      {"database: user name of 32 bytes",
       [&] { DatabaseAttachBlock({"WIN1250", std::string(32, 'u'), "x"}); },
       "User name too long: 32 bytes where at most 31 fit."},
      {"database: password", [&] { DatabaseAttachBlock({"WIN1250", "SYSDBA", longPassword}); },
       passwordTooLong},
      {"database: both", [&] { DatabaseAttachBlock({"WIN1250", longName, longPassword}); },
       userTooLong},
      {"database: character set first",
       [&] { DatabaseAttachBlock({std::string(256, 'c'), longName, longPassword}); },
       "Character set name too long: 256 bytes where at most 255 fit."},
      {"service: user name", [&] { ServiceAttachBlock(longName, "x"); }, userTooLong},
      {"service: password", [&] { ServiceAttachBlock("SYSDBA", longPassword); }, passwordTooLong},
      {"service: both", [&] { ServiceAttachBlock(longName, longPassword); }, userTooLong},
  };
  for (const auto& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << c.title << ": no refusal";
    } catch (const EFIBClientError& e) {
      EXPECT_EQ(e.Message(), c.refusal) << c.title;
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

constexpr TItemLayout kLayouts[] = {
    {62, TItemValue::kText16},
    {54, TItemValue::kUInt32},
    {68, TItemValue::kUInt16},
    {1, TItemValue::kNone},
};

// Item by item: each tag with its value as the layouts give it, numbers little-endian.
TEST(ReplyReaderTest, ReadsLittleEndianAndText) {
  const TBytes reply = {62,   3,    0,  'a',  'b',  'c', 54, 0x78, 0x56,
                        0x34, 0x12, 68, 0x34, 0x12, 62,  0,  0,    1};
  struct {
    uint8_t tag;
    uint32_t number;
    std::string bytes;
    size_t position;  // after the item
  } expected[] = {
      {62, 0, "abc", 6}, {54, 0x12345678, "", 11}, {68, 0x1234, "", 14},
      {62, 0, "", 17},   {1, 0, "", 18},
  };
  TReplyReader reader(reply, "Unexpected Output buffer value");
  for (const auto& e : expected) {
    const TReplyItem item = reader.ReadItem(kLayouts);
    EXPECT_EQ(item.tag, e.tag);
    EXPECT_EQ(item.number, e.number);
    EXPECT_EQ(item.bytes, e.bytes);
    EXPECT_EQ(reader.Position(), e.position);
  }
  EXPECT_TRUE(reader.AtEnd());
}

// Every truncation of a well-formed reply, and a tag the layouts do not hold, is refused
// cleanly with the reader's text, never read past.
TEST(ReplyReaderTest, EveryTruncationIsRefused) {
  const TBytes reply = {62, 3, 0, 'a', 'b', 'c', 54, 0x78, 0x56, 0x34, 0x12, 68, 0x34, 0x12};
  for (size_t length = 0; length < reply.size(); ++length) {
    const TBytes cut(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(length));
    TReplyReader reader(cut, "Unexpected Output buffer value");
    try {
      for (int i = 0; i < 3; ++i) reader.ReadItem(kLayouts);
      ADD_FAILURE() << "no refusal at length " << length;
    } catch (const EFIBClientError& e) {
      EXPECT_EQ(e.Message(), "Unexpected Output buffer value");
      EXPECT_LE(reader.Position(), cut.size());
    }
  }
  for (const uint8_t tag : {0, 2, 55, 63, 255}) {
    const TBytes unknown = {tag, 0, 0, 0, 0};
    TReplyReader reader(unknown, "Unexpected Output buffer value");
    SCOPED_TRACE(int{tag});
    ExpectRefusal<EFIBClientError>([&] { reader.ReadItem(kLayouts); }, kUnexpectedReply);
  }
}

// An information reply's items: the end mark alone, every other tag with a two-byte length.
TEST(ReplyReaderTest, InformationItems) {
  const TBytes reply = {21, 1, 0, 7, 63, 2, 0, 'x', 'y', 2, 0, 0, 1, 99};
  TReplyReader reader(reply, "Unexpected Output buffer value");
  const uint8_t tags[] = {21, 63, 2, 1};
  const std::string values[] = {"\x07", "xy", "", ""};
  for (size_t i = 0; i < 4; ++i) {
    const TReplyItem item = reader.ReadInfoItem();
    EXPECT_EQ(item.tag, tags[i]);
    EXPECT_EQ(item.bytes, values[i]);
  }
  EXPECT_EQ(reader.Position(), 13u);
  // 99 without its length
  ExpectRefusal<EFIBClientError>([&] { reader.ReadInfoItem(); }, kUnexpectedReply);
}

}  // namespace
}  // namespace zarvic
