// What the live-server tests of the database session and the schema update share: the settings
// table OPT, a log table that update scripts write into, script texts, and the server's own error
// text for a statement, read through the tests' own client so that the expectation never comes
// from Zarvic's code.
#pragma once

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"
#include "support/zarvic_args.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {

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

// What a run that must change nothing (a dry run, a refused run) is checked against: the user
// tables, every page the database registers, every relation's fields (the system's own too), the
// rows of OPT (whatever its columns) and what the scripts logged in RUNLOG. Each test compares
// the parts its run could change.
struct TDatabaseState {
  std::vector<std::string> tables;  // names, trimmed, in order
  std::vector<std::string> pages;   // "<relation id> <type> <sequence> <page number>"
  TRows fields;                     // relation name, field name, field source
  TRows opt;
  std::vector<TRunLogEntry> runLog;
};
// Reads the state of `db`, which holds OPT and RUNLOG.
TDatabaseState StateOf(const TTestDatabase& db);

// How the test expects Zarvic to send a statement, for the server's words about it.
enum class TSentAs {
  kEitherWay,  // the server gives the same error both ways, so the way does not show in the log
  kInOneCall,  // execute immediate
  kPrepared,   // prepare, then execute
};

// The lines of the error the server gives for `statementText` (sent byte for byte, as Zarvic
// sends it: each line followed by CR LF) on `db`, through the tests' own client, in a transaction
// that is rolled back. For kEitherWay the statement is sent both ways, and the server must word
// its error the same on both (it words some differently: a statement of nothing but a comment, an
// unclosed quote, a definition that only its execution refuses); a test of such a statement says
// how Zarvic sends it, and the log it compares then shows the way. Adds a test failure and returns
// no lines when the statement succeeds, or when the two ways differ under kEitherWay.
std::vector<std::string> ServerErrorLines(const TTestDatabase& db, const std::string& statementText,
                                          TSentAs sentAs = TSentAs::kEitherWay);

}  // namespace zarvic::testing
