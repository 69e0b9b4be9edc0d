#include "db/unfinished_tables.h"

#include <string>

#include "db/fib_errors.h"
#include "db/query_rows.h"

namespace zarvic {

// Page types 4 (pointer page) and 6 (index root page). Every first page of a table is counted
// against RDB$RELATIONS (a left join, so that a big database's many pointer pages cost one pass)
// and against the other pages of its number, type and sequence.
const char* const kUnfinishedTablesQuery =
    "select distinct pages.relation_id from ("
    "select p.rdb$relation_id as relation_id, count(*) as registered, "
    "count(r.rdb$relation_id) as known "
    "from rdb$pages p left join rdb$relations r on r.rdb$relation_id = p.rdb$relation_id "
    "where p.rdb$page_type in (4, 6) "
    "group by p.rdb$relation_id, p.rdb$page_type, p.rdb$page_sequence) pages "
    "where pages.registered > 1 or pages.known = 0 "
    "order by 1";

std::vector<int32_t> FindUnfinishedTables(TMainDM& dm) {
  std::vector<int32_t> tableNumbers;
  ForEachRow(dm.Statement(), kUnfinishedTablesQuery, [&](const TFIBQuery& row) {
    tableNumbers.push_back(row.Field(0).AsInteger());
    return true;
  });
  return tableNumbers;
}

std::string UnfinishedTablesMessage(const std::vector<int32_t>& tableNumbers, bool UpdateMode) {
  std::string numbers;
  for (const int32_t number : tableNumbers) {
    if (!numbers.empty()) numbers += ", ";
    numbers += std::to_string(number);
  }
  const bool one = tableNumbers.size() == 1;
  return std::string("Zarvic: The database holds pages of ") +
         (one ? "a table whose creation" : "tables whose creation") + " did not complete (" +
         (one ? "table number " : "table numbers ") + numbers +
         "), as a server stopped during a schema change leaves them; no table with a key can be "
         "created until the database is rebuilt. Run the " +
         (UpdateMode ? "update" : "script") + " again with -bkp=NAME -res.";
}

void RefuseUnfinishedTables(TMainDM& dm, bool UpdateMode) {
  const std::vector<int32_t> tableNumbers = FindUnfinishedTables(dm);
  if (!tableNumbers.empty()) {
    throw EFIBClientError(UnfinishedTablesMessage(tableNumbers, UpdateMode));
  }
}

// Every format row is counted against its table's own format number (a join, so that a big
// schema's many formats cost one pass) and against the other rows of its number.
const char* const kStrayFormatsQuery =
    "select distinct trim(r.rdb$relation_name) from ("
    "select f.rdb$relation_id as relation_id, f.rdb$format as format, count(*) as stored "
    "from rdb$formats f group by f.rdb$relation_id, f.rdb$format) formats "
    "join rdb$relations r on r.rdb$relation_id = formats.relation_id "
    "where formats.format > coalesce(r.rdb$format, 0) or formats.stored > 1 "
    "order by 1";

std::vector<std::string> FindTablesWithStrayFormats(TMainDM& dm) {
  std::vector<std::string> tables;
  ForEachRow(dm.Statement(), kStrayFormatsQuery, [&](const TFIBQuery& row) {
    tables.push_back(row.Field(0).AsText());
    return true;
  });
  return tables;
}

std::string StrayFormatsMessage(const std::vector<std::string>& tables, bool UpdateMode) {
  std::string names;
  for (const std::string& name : tables) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  const bool one = tables.size() == 1;
  return std::string("Zarvic: The database holds a record format that ") +
         (one ? "its table does not" : "their tables do not") + " account for (" +
         (one ? "table " : "tables ") + names +
         "), as a server stopped during a schema change leaves it; rows written in that format "
         "may be read otherwise than they were written until the database is rebuilt. Run the " +
         (UpdateMode ? "update" : "script") + " again with -bkp=NAME -res.";
}

void RefuseSchemaChangeDebris(TMainDM& dm, bool UpdateMode) {
  RefuseUnfinishedTables(dm, UpdateMode);
  const std::vector<std::string> tables = FindTablesWithStrayFormats(dm);
  if (!tables.empty()) throw EFIBClientError(StrayFormatsMessage(tables, UpdateMode));
}

}  // namespace zarvic
