// What the live-server tests of the database session and the schema update share: command lines
// for a test database, the settings table OPT, a log table that update scripts write into, script
// texts, and the server's own error text for a statement, read through the test fixture's own
// connection so that the expectation never comes from Zarvic's code.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "support/live_server.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {

// -node, -usr, -pas and -dbf for `db` on 127.0.0.1.
std::vector<std::string> ConnectionArgs(const TTestDatabase& db);
// ConnectionArgs plus -upd=group.
std::vector<std::string> UpdateArgs(const TTestDatabase& db, const std::string& group);
// ConnectionArgs plus -sql=scriptName (relative names are taken in the run's directory).
std::vector<std::string> ScriptArgs(const TTestDatabase& db, const std::string& scriptName);

// The lines, each followed by `lineEnd`.
std::string JoinLines(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n");

// Creates OPT with one column DBVERSION of `columnType` and, when `value` is not empty, one row
// holding that SQL value (e.g. "10", "NULL", "12.7").
void CreateOpt(const TTestDatabase& db, const std::string& columnType, const std::string& value);
// CreateOpt(db, "INTEGER", version).
void CreateOpt(const TTestDatabase& db, int version);
// DBVERSION of every OPT row as the server casts it to text ("<null>" for NULL).
std::vector<std::string> OptVersions(const TTestDatabase& db);

// RUNLOG (ID identity, NAME, SEEN): update scripts record there that they ran and which schema
// version they saw, so the order of the rows is the order in which the scripts ran.
void CreateRunLog(const TTestDatabase& db);
// The script text that records `name` and the DBVERSION of every OPT row.
std::string RunLogScript(const std::string& name);
struct TRunLogEntry {
  std::string name;
  std::string seen;  // DBVERSION as text, "<null>" for NULL
  bool operator==(const TRunLogEntry&) const = default;
};
std::vector<TRunLogEntry> RunLog(const TTestDatabase& db);

// The first column of every row, "<null>" for NULL.
std::vector<std::string> FirstColumn(const TRows& rows);

// The lines of the error the server gives for `statementText` (sent byte for byte, as Zarvic
// sends it: each line followed by CR LF) on `db`, through the fixture's own connection: definition
// statements and plain data changes in one call, all others prepared, the way Zarvic sends them. Adds a test
// failure and returns no lines when the statement succeeds, which would also change the database.
std::vector<std::string> ServerErrorLines(const TTestDatabase& db,
                                          const std::string& statementText);

// Runs one row of a table of cases under SCOPED_TRACE(title); an exception (from the fixture, for
// instance) fails that row with its title instead of ending the whole table unexplained.
template <typename Body>
void RunCase(const std::string& title, Body&& body) {
  SCOPED_TRACE(title);
  try {
    body();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "Exception: " << error.what();
  }
}

}  // namespace zarvic::testing
