// Pages that a server stopped during a schema change leaves behind. The server registers the first
// pages of a new table (its pointer page and index root page) in RDB$PAGES as the CREATE TABLE
// commits, outside the transaction that creates it; a server that dies before that commit ends
// leaves them registered under a table number that RDB$RELATIONS does not hold. The next table the
// database creates gets that number again: one with a key fails ("cannot create index"), one
// without a key cannot be read or written, and its number then holds two sets of first pages. Only
// rebuilding the database (a backup and a restore) clears them.
#pragma once

#include <cstdint>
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

}  // namespace zarvic
