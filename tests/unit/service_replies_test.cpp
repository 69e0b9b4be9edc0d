/*
 * Feeds hand-made service replies to the parsers and checks both what they read and what they
 * refuse. Small helpers put replies together item by item, and the tests then cut them short or
 * change a byte to prove that a malformed layout ends in an EFIBClientError. Replies for output
 * lines are written as literal bytes, so that each mark after the text can be varied alone. The
 * last tests need no reply: they check how a list becomes delimited text and how the ODS version
 * is taken from a statistics line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/fib_errors.h"
#include "db/service_attachment.h"
#include "services/backup_restore.h"
#include "services/info_report.h"
#include "services/user_maintenance.h"
#include "support/helpers.h"

namespace zarvic {

using testing::ExpectRefusal;
namespace {

using TBytes = std::vector<unsigned char>;

// Writes a text item as item byte, two-byte length with the low byte first, then the characters
// without a terminator. The length must stay within 65535, since two bytes are written for it.
void AppendText(TBytes& bytes, unsigned char item, const std::string& text) {
  bytes.push_back(item);
  bytes.push_back(static_cast<unsigned char>(text.size() & 0xFF));
  bytes.push_back(static_cast<unsigned char>(text.size() >> 8));
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// Writes a number item as item byte and four bytes, lowest first, with no length in front: 7
// becomes 7, 0, 0, 0.
void AppendInt(TBytes& bytes, unsigned char item, uint32_t value) {
  bytes.push_back(item);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back((value >> shift) & 0xFF);
}

// Builds the reply in the fixed order the parser expects, with an empty name written as an item of
// length 0 and not left out. The two bytes after the first item stay 0 even when records follow,
// so the parser must find the end by the closing mark.
TBytes UserListReply(const std::vector<TUserRecord>& users) {
  TBytes bytes = {isc_info_svc_get_users, 0, 0};
  for (const auto& user : users) {
    AppendText(bytes, isc_spb_sec_username, user.userName);
    AppendText(bytes, isc_spb_sec_firstname, user.firstName);
    AppendText(bytes, isc_spb_sec_middlename, user.middleName);
    AppendText(bytes, isc_spb_sec_lastname, user.lastName);
    // The cast keeps the bit pattern of a negative number: -2 is written as FE FF FF FF and has to
    // come back as -2.
    AppendInt(bytes, isc_spb_sec_userid, static_cast<uint32_t>(user.userId));
    AppendInt(bytes, isc_spb_sec_groupid, static_cast<uint32_t>(user.groupId));
  }
  bytes.push_back(isc_info_end);
  return bytes;
}

TEST(UserListReplyTest, RecordsAndDetailLines) {
  const std::vector<TUserRecord> users = {
      {"SYSDBA", "Sql", "Server", "A-141105-093012", 0, 0},
      {"JOHN", "Ins", "", "U-141105-093012", 7, -2},
  };
  const auto parsed = ParseUserListReply(UserListReply(users));
  ASSERT_EQ(parsed.size(), 2u);
  // The detail line gives the two numbers in the reverse of their order in the record, so 7, -2
  // reads "-2 7". An empty middle name still leaves its separator, hence the two blanks after
  // "Ins" below.
  EXPECT_EQ(UserDetailLine(parsed[0]), "0 0 Sql Server A-141105-093012");
  EXPECT_EQ(UserDetailLine(parsed[1]), "-2 7 Ins  U-141105-093012");
  EXPECT_EQ(parsed[1].userName, "JOHN");
  EXPECT_TRUE(ParseUserListReply(UserListReply({})).empty());
}

// Every cut of a reply, and every item out of its place, is refused, never read past.
TEST(UserListReplyTest, OtherLayoutsAreRefused) {
  const TBytes reply = UserListReply({{"A", "B", "", "C", 1, 2}});
  // This reply has 29 bytes, so lengths 0 to 28 are tried. The longest cut lacks nothing but the
  // end mark and must be refused too.
  for (size_t length = 0; length < reply.size(); ++length) {
    const TBytes cut(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(length));
    SCOPED_TRACE(length);
    ExpectRefusal<EFIBClientError>([&] { ParseUserListReply(cut); }, kUnexpectedReply);
  }
  TBytes swapped = reply;
  // Index 3 is the item byte of the first record, right after the three opening bytes. Lengths and
  // texts stay valid, so the order of items is the sole reason for the refusal.
  swapped[3] = isc_spb_sec_firstname;  // first name where the user name is due
  try {
    ParseUserListReply(swapped);
    FAIL() << "no error";
  } catch (const EFIBClientError& e) {
    EXPECT_EQ(e.Message(), "Unexpected Output buffer value");
  }
}

TEST(ServerVersionReplyTest, ThreeItemsInAnyOrder) {
  TBytes reply;
  AppendText(reply, isc_info_svc_implementation, "Firebird/Linux/AMD/Intel/x64");
  AppendInt(reply, isc_info_svc_version, 2);
  AppendText(reply, isc_info_svc_server_version, "LI-V3.0.11.33637 Firebird 3.0");
  reply.push_back(isc_info_end);
  EXPECT_EQ(ParseServerVersionReply(reply), "LI-V3.0.11.33637 Firebird 3.0");

  // A copy is changed so that the cuts below still start from a valid reply. The item keeps its
  // length and text, which leaves its unknown kind as the cause of the refusal.
  TBytes wrongItem = reply;
  wrongItem[0] = isc_info_svc_capabilities;
  ExpectRefusal<EFIBClientError>([&] { ParseServerVersionReply(wrongItem); }, kUnexpectedReply);
  // The longest cut drops the end mark and the last character of the version text, so that text is
  // shorter than its stated length.
  for (size_t length = 0; length + 1 < reply.size(); ++length) {
    SCOPED_TRACE(length);
    ExpectRefusal<EFIBClientError>(
        [&] { ParseServerVersionReply(TBytes(reply.begin(), reply.begin() + length)); },
        kUnexpectedReply);
  }
}

TEST(OutputLineReplyTest, EndBusyAndLines) {
  // After 62 come a two-byte length, the text, optional marks and the end mark 1. An empty text
  // means the end of the output unless a 64 or a 4 follows, which turns it into busy.
  struct {
    TBytes reply;
    TLineReply expected;
    std::string line;
  } cases[] = {
      {{62, 3, 0, 'a', 'b', 'c', 1}, TLineReply::kLine, "abc"},
      {{62, 0, 0, 1}, TLineReply::kEnd, ""},
      {{62, 0, 0, 64, 1}, TLineReply::kBusy, ""},
      {{62, 0, 0, 4, 1}, TLineReply::kBusy, ""},
  };
  for (const auto& c : cases) {
    // The old content proves that the parser clears the line even when the reply brings no text.
    std::string line = "stale";
    EXPECT_EQ(ParseOutputLineReply(c.reply, line), c.expected);
    EXPECT_EQ(line, c.line);
  }
  // In turn: no bytes, another first item, half a length, 1 character where 5 are announced, no
  // end mark, and an unknown mark in its place.
  const TBytes refused[] = {{}, {63, 0, 0, 1}, {62, 0}, {62, 5, 0, 'a'}, {62, 0, 0}, {62, 0, 0, 2}};
  for (const auto& reply : refused) {
    std::string line;
    ExpectRefusal<EFIBClientError>([&] { ParseOutputLineReply(reply, line); }, kUnexpectedReply);
  }
}

// With the server asked whether it wants input, its count of bytes (isc_info_svc_stdin, a
// four-byte number) comes among the marks in any order; an empty line while it wants input is
// not the end.
TEST(OutputLineReplyTest, TheInputTheServerWants) {
  // The count is read low byte first, so 0, 0x80, 0, 0 is 128 * 256 = 32768. A text gives kLine
  // whatever the count; without a text, a count above 0 gives kBusy even if no other mark says so.
  struct {
    TBytes reply;
    TLineReply expected;
    std::string line;
    std::uint32_t wanted;
  } cases[] = {
      {{62, 3, 0, 'a', 'b', 'c', 78, 0, 0, 0, 0, 1}, TLineReply::kLine, "abc", 0},
      {{62, 3, 0, 'a', 'b', 'c', 78, 0, 0x80, 0, 0, 1}, TLineReply::kLine, "abc", 32768},
      {{62, 0, 0, 4, 78, 0, 0x80, 0, 0, 1}, TLineReply::kBusy, "", 32768},
      {{62, 0, 0, 78, 1, 0, 0, 0, 1}, TLineReply::kBusy, "", 1},
      {{62, 0, 0, 78, 0, 0, 0, 0, 64, 1}, TLineReply::kBusy, "", 0},
      {{62, 0, 0, 78, 0, 0, 0, 0, 1}, TLineReply::kEnd, "", 0},
      {{62, 0, 0, 1}, TLineReply::kEnd, "", 0},
  };
  for (const auto& c : cases) {
    std::string line = "stale";
    // Starts at 99 so that the last case shows the count being set to 0 when the reply has no item
    // 78.
    std::uint32_t wanted = 99;
    EXPECT_EQ(ParseOutputLineReply(c.reply, line, &wanted), c.expected);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(wanted, c.wanted);
  }
  // The count cut short, an unknown mark, no end mark; and the count where it was not asked for.
  const TBytes refused[] = {{62, 0, 0, 78, 0, 0}, {62, 0, 0, 2, 1}, {62, 0, 0, 78, 0, 0, 0, 0}};
  for (const auto& reply : refused) {
    std::string line;
    std::uint32_t wanted = 0;
    ExpectRefusal<EFIBClientError>([&] { ParseOutputLineReply(reply, line, &wanted); },
                                   kUnexpectedReply);
  }
  // The same bytes gave kEnd above; without the pointer for the count, item 78 is an unknown mark.
  std::string line;
  ExpectRefusal<EFIBClientError>(
      [&] { ParseOutputLineReply(TBytes{62, 0, 0, 78, 0, 0, 0, 0, 1}, line); }, kUnexpectedReply);
}

TEST(ReportTextTest, DelimitedForm) {
  // A blank, comma, quote or control character puts an entry in quotes, and inner quotes are
  // doubled; bytes above 127 do not. A list of one empty entry becomes a pair of quotes to differ
  // from an empty list, while an empty entry among others needs none.
  struct {
    TTextList list;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"SYSDBA", "JOHN"}, "SYSDBA,JOHN"},
      {{"a", "", "b"}, "a,,b"},
      {{"0 0 Sql Server A-141105-093012", "0 0 Ins  U-141105-093012"},
       "\"0 0 Sql Server A-141105-093012\",\"0 0 Ins  U-141105-093012\""},
      {{"x,y"}, "\"x,y\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"\x01"}, "\"\x01\""},
      {{"\xE4\xF6"}, "\xE4\xF6"},
  };
  for (const auto& c : cases) EXPECT_EQ(DelimitedText(c.list), c.expected);
}

TEST(ReportTextTest, OdsVersionFromTheStatisticsLine) {
  // The result is what follows the first "ODS version", trimmed of blanks, tabs and the carriage
  // return. Whatever stands before it is dropped, as the x in the last case, and a line without
  // those words comes back as it is.
  struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"\tODS version\t\t12.0", "12.0"},
      {"    ODS version             11.2\r", "11.2"},
      {"ODS 12", "ODS 12"},
      {"  xODS versionODS version 9 ", "ODS version 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(OdsVersionOf(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace zarvic
