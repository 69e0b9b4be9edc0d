/*
 * Checks the decoding of two replies from the Firebird client library: the SQL dialect of a
 * database and the type of a prepared statement. Both are byte sequences of items, each an item
 * code, a two-byte length with the low byte first, and the value. The two decoders differ in
 * strictness. The dialect decoder walks over the items and falls back to 1 when it finds no
 * dialect, while the statement type decoder expects its item at the start and has no fallback. An
 * item cut short is refused by both with the same client error.
 */
#include "db/info_replies.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <string>
#include <vector>

#include "db/fib_errors.h"
#include "support/helpers.h"

namespace zarvic {

using testing::ExpectRefusal;
namespace {

using TBytes = std::vector<unsigned char>;

// The replies the client library writes into a zero-filled buffer.
TBytes InBuffer(TBytes reply, size_t size) {
  // Pads the reply with zeros up to the buffer size. The size must not be below the reply's
  // length, or resize would cut the reply instead.
  reply.resize(size, 0);
  return reply;
}

// Items with another code are skipped by their length: after isc_info_truncated with length 2, the
// bytes x and y are passed over and the dialect item behind them gives 2. The walk stops at the
// end mark, so a dialect item after it does not count. An empty value and an empty buffer both
// give 1.
TEST(DialectReplyTest, TheReportedDialectOrOne) {
  struct {
    const char* title;
    TBytes reply;
    unsigned short expected;
  } cases[] = {
      {"dialect 3", InBuffer({isc_info_db_sql_dialect, 1, 0, 3, isc_info_end}, 64), 3},
      {"dialect 1", InBuffer({isc_info_db_sql_dialect, 1, 0, 1, isc_info_end}, 64), 1},
      {"a higher number is passed on", {isc_info_db_sql_dialect, 1, 0, 4}, 4},
      {"only the first byte counts", {isc_info_db_sql_dialect, 2, 0, 3, 9, isc_info_end}, 3},
      {"no dialect item", InBuffer({isc_info_end}, 64), 1},
      {"an empty value", {isc_info_db_sql_dialect, 0, 0, isc_info_end}, 1},
      {"other items passed over",
       {isc_info_truncated, 2, 0, 'x', 'y', isc_info_db_sql_dialect, 1, 0, 2, isc_info_end},
       2},
      {"nothing after the end mark is read", {isc_info_end, isc_info_db_sql_dialect, 1, 0, 3}, 1},
      {"an empty buffer", {}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDialectReply(c.reply), c.expected) << c.title;
}

// The lengths 1 to 3 leave the code alone, the code with half its length field, and a full length
// field without its value. Length 0 is left out because an empty buffer is accepted and means
// dialect 1.
TEST(DialectReplyTest, CutItemsAreRefused) {
  const TBytes reply = {isc_info_db_sql_dialect, 1, 0, 3};
  for (size_t length = 1; length < reply.size(); ++length) {
    try {
      ParseDialectReply(TBytes(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(length)));
      // Reached only if the cut reply was accepted, and it names the length at which that
      // happened.
      ADD_FAILURE() << "no refusal at length " << length;
    } catch (const EFIBClientError& e) {
      EXPECT_EQ(e.Message(), "Unexpected Output buffer value");
    }
  }
  // A zero-filled buffer without the end mark ends in an item cut short.
  ExpectRefusal<EFIBClientError>([] { ParseDialectReply(TBytes(64, 0)); }, kUnexpectedReply);
}

// The value is put together from its lowest byte up, over as many bytes as the length says: 0x34,
// 0x12 gives 0x1234.
TEST(StatementTypeReplyTest, TheTypeInOneToFourBytes) {
  struct {
    TBytes reply;
    int expected;
  } cases[] = {
      {InBuffer({isc_info_sql_stmt_type, 4, 0, 1, 0, 0, 0, isc_info_end}, 16),
       isc_info_sql_stmt_select},
      {{isc_info_sql_stmt_type, 1, 0, 8}, 8},
      {{isc_info_sql_stmt_type, 2, 0, 0x34, 0x12}, 0x1234},
      {{isc_info_sql_stmt_type, 4, 0, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStatementTypeReply(c.reply), c.expected);
}

// A missing statement type is an error, unlike a missing dialect, so the empty buffer and the lone
// end mark are refused here. So are a length outside 1 to 4, a length of 4 with three bytes behind
// it, and another item in first place.
TEST(StatementTypeReplyTest, OtherLayoutsAreRefused) {
  const TBytes refused[] = {
      {},
      {isc_info_end},
      {isc_info_truncated, 1, 0, 1},
      {isc_info_sql_stmt_type, 0, 0},
      {isc_info_sql_stmt_type, 5, 0, 1, 0, 0, 0, 0},
      {isc_info_sql_stmt_type, 4, 0, 1, 0, 0},
      {isc_info_sql_stmt_type, 1},
      TBytes(16, 0),
  };
  for (const TBytes& reply : refused) {
    try {
      ParseStatementTypeReply(reply);
      ADD_FAILURE() << "no refusal of " << reply.size() << " bytes";
    } catch (const EFIBClientError& e) {
      EXPECT_EQ(e.Message(), "Unexpected Output buffer value");
    }
  }
}

}  // namespace
}  // namespace zarvic
