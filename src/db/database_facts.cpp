/*
 * Gathers facts with three queries on one shared statement: the owner, the number of other owners,
 * then the OPT row. OPT has to come last, because its row stays current for the caller.
 */
#include "db/database_facts.h"

#include "db/query_rows.h"
#include "platform/ascii_text.h"
#include "platform/program_errors.h"

namespace zarvic {

// The login subquery lets one parameter serve all five comparisons, and the cast gives it a type.
// UNION drops duplicates, so a user who owns both a table and a procedure counts once.
const char* const kOtherOwnersQuery =
    "with login as (select cast(? as varchar(255)) as name from rdb$database) "
    "select r.rdb$owner_name from rdb$relations r, login "
    "where r.rdb$owner_name <> login.name "
    "union select p.rdb$owner_name from rdb$procedures p, login "
    "where p.rdb$owner_name <> login.name "
    "union select o.rdb$owner_name from rdb$roles o, login "
    "where o.rdb$owner_name <> login.name "
    "union select g.rdb$grantor from rdb$user_privileges g, login "
    "where g.rdb$grantor <> login.name "
    "union select u.rdb$user from rdb$user_privileges u, login "
    "where u.rdb$user_type = 8 and u.rdb$user <> login.name and u.rdb$user <> 'PUBLIC'";

void ReadDatabaseFacts(TMainDM& dm, bool UpdateMode, bool InfoMode, const std::string& loginUser,
                       TDatabaseFacts& facts) {
  TFIBQuery& query = dm.Statement();

  const size_t owners = ForEachRow(
      query, "select rdb$owner_name from rdb$relations where rdb$relation_name='RDB$DATABASE'",
      [&](const TFIBQuery& row) {
        facts.owner = row.Field(0).AsText();
        return false;
      });
  if (owners == 0) throw ESQLReadError("Zarvic: SQL read error");

  // Firebird stores unquoted names in capitals; without the conversion a login given as "sysdba"
  // would be counted as another owner beside SYSDBA.
  facts.otherOwners = static_cast<int32_t>(ForEachRow(query, kOtherOwnersQuery,
                                                      [](const TFIBQuery&) { return true; },
                                                      {UpperCaseAscii(loginUser)}));

  // Selecting every column lets an OPT table without some of them still be read; naming a missing
  // column would fail the statement.
  RunQuery(query, "select * from opt");
  if (query.Eof()) throw EOptDataError("Zarvic: No data in table OPT");
  if (auto version = query.FindField("DBVERSION")) {
    facts.schemaVersion = version->AsInteger();
  } else if (UpdateMode) {
    throw EOptDataError("Zarvic: Field OPT.DBVERSION missing");
  } else {
    facts.schemaVersion = -1;
  }
  if (InfoMode) {
    if (auto tariff = query.FindField("TARIFFVERSION")) facts.tariffVersion = tariff->AsInteger();
    if (auto from = query.FindField("TARIFFVALIDFROM")) facts.tariffValidFrom = from->AsDateTime();
  }
}

}  // namespace zarvic
