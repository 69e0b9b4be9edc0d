// What a server stopped during a schema change leaves behind: pages of a table it did not finish
// creating, and record formats a table does not account for.
//
// Pages that a server stopped during a schema change leaves behind. The server registers the first
// pages of a new table (its pointer page and index root page) in RDB$PAGES as the CREATE TABLE
// commits, outside the transaction that creates it; a server that dies before that commit ends
// leaves them registered under a table number that RDB$RELATIONS does not hold. The next table the
// database creates gets that number again: one with a key fails ("cannot create index"), one
// without a key cannot be read or written, and its number then holds two sets of first pages. Only
// rebuilding the database (a backup and a restore) clears them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/main_dm.h"

namespace zarvic {

// The one query that finds them: the table numbers whose pointer or index root pages RDB$RELATIONS
// does not account for, or that hold more than one such page of the same sequence, in ascending
// order, each once.
extern const char* const kUnfinishedTablesQuery;

// Runs kUnfinishedTablesQuery in the open transaction and gives its table numbers (none on a
// healthy database). Changes nothing; the statement is closed again.
std::vector<int32_t> FindUnfinishedTables(TMainDM& dm);

// The refusal's message for the table numbers found: what is wrong, and that a run again with a
// backup and restore in front mends it (`UpdateMode`: "the update", otherwise "the script").
std::string UnfinishedTablesMessage(const std::vector<int32_t>& tableNumbers, bool UpdateMode);

// Raises EFIBClientError with UnfinishedTablesMessage when FindUnfinishedTables finds any, before
// a script changes the database.
void RefuseUnfinishedTables(TMainDM& dm, bool UpdateMode);

// A record format that its table does not account for. A column's new type (or a column added
// or dropped) stores the table's next record format in RDB$FORMATS as the change commits, and
// moves RDB$RELATIONS.RDB$FORMAT to it in the committing transaction; a server that dies in
// between leaves the format stored ahead of the table's own. The next change of the table then
// stores that format number a second time, and which of the two rows the server reads decides how
// every row written in that format is decoded. Only rebuilding the database clears them.
//
// The one query that finds them: the names of the tables with an RDB$FORMATS row above their
// RDB$RELATIONS.RDB$FORMAT, or with two rows of one format, ascending, each once.
extern const char* const kStrayFormatsQuery;

// Runs kStrayFormatsQuery in the open transaction and gives its table names (none on a healthy
// database), without their pad blanks. Changes nothing; the statement is closed again.
std::vector<std::string> FindTablesWithStrayFormats(TMainDM& dm);

// The refusal's message for the table names found, with the same remedy as for unfinished tables.
std::string StrayFormatsMessage(const std::vector<std::string>& tables, bool UpdateMode);

// Raises EFIBClientError with UnfinishedTablesMessage or StrayFormatsMessage when a server
// stopped during a schema change has left either, before a script changes the database.
void RefuseSchemaChangeDebris(TMainDM& dm, bool UpdateMode);

}  // namespace zarvic
