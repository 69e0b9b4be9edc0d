// The replies to the database and statement information requests. Both parsers refuse a reply
// they cannot read with EFIBClientError "Unexpected Output buffer value".
#pragma once

#include <cstdint>
#include <span>

namespace zarvic {

// The SQL dialect the reply to isc_info_db_sql_dialect reports: the first byte of that item's
// value, or 1 when no item with a value comes before the end mark or the end of the buffer (a
// server reports none for a dialect 1 database). Items of other tags are passed over.
unsigned short ParseDialectReply(std::span<const unsigned char> reply);

// The statement type the reply to isc_info_sql_stmt_type reports (isc_info_sql_stmt_select,
// ...): that item first, its value a little-endian number of one to four bytes.
int ParseStatementTypeReply(std::span<const unsigned char> reply);

}  // namespace zarvic
