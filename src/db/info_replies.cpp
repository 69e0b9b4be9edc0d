/*
 * Walks the tagged items of a server reply through a TReplyReader made afresh for each call, and
 * turns the wanted item's bytes into a plain number.
 */
#include "db/info_replies.h"

#include <ibase.h>

#include "db/fib_errors.h"
#include "db/parameter_block.h"

namespace zarvic {

unsigned short ParseDialectReply(std::span<const unsigned char> reply) {
  unsigned short reported = SQL_DIALECT_V5;
  TReplyReader reader(reply, kUnexpectedReply);
  while (!reader.AtEnd()) {
    const TReplyItem item = reader.ReadInfoItem();
    switch (item.tag) {
      case isc_info_end:
        return reported;
      case isc_info_db_sql_dialect:
        if (!item.bytes.empty()) reported = static_cast<unsigned char>(item.bytes[0]);
        break;
      default:
        break;
    }
  }
  return reported;
}

int ParseStatementTypeReply(std::span<const unsigned char> reply) {
  TReplyReader reader(reply, kUnexpectedReply);
  const TReplyItem item = reader.ReadInfoItem();
  switch (item.tag) {
    case isc_info_sql_stmt_type: {
      // An empty value would otherwise pass as type 0, and more than four bytes would overflow the
      // 32-bit number.
      if (item.bytes.empty() || item.bytes.size() > 4) reader.Fail();
      uint32_t type = 0;
      // Runs from the last, most significant byte down: bytes 01 02 give 2, then 2 * 256 + 1 =
      // 513.
      for (size_t i = item.bytes.size(); i-- > 0;) {
        type = (type << 8) | static_cast<unsigned char>(item.bytes[i]);
      }
      return static_cast<int>(type);
    }
    default:
      reader.Fail();
  }
}

}  // namespace zarvic
