// The facts an update run reads from the database before it chooses its scripts, seen through
// the built zarvic: the schema version from the first row of OPT decides which update scripts run,
// and an OPT that cannot give one fails the run before any script. Also the run whose client
// library cannot be loaded at all.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "missing_fbclient_names.h"  // ZARVIC_FBCLIENT_NAMES of zarvic-nolib
#include "support/live_server.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

std::string MarkerScript(const std::string& name) {
  return "INSERT INTO RUNLOG (NAME) VALUES ('" + name + "')\r\n";
}

std::vector<std::string> RunNames(const TTestDatabase& db) {
  return FirstColumn(db.QueryStrings("SELECT NAME FROM RUNLOG ORDER BY ID"));
}

// OPT made of `columns`, then one INSERT per entry of `rows` (each a VALUES list), in this order.
void MakeOpt(const TTestDatabase& db, const std::string& columns,
             const std::vector<std::string>& rows) {
  db.Execute("CREATE TABLE OPT (" + columns + ")");
  for (const std::string& row : rows) db.Execute("INSERT INTO OPT VALUES (" + row + ")");
}

struct TVersionCase {
  const char* title;
  std::string columns;
  std::vector<std::string> rows;
  std::vector<std::string> files;
  int exitStatus;
  std::vector<std::string> ran;
  std::vector<std::string> finalVersions;  // DBVERSION of every OPT row afterwards
};

TEST(DatabaseFactsServerTest, SchemaVersionComesFromTheFirstOptRow) {
  const TVersionCase cases[] = {
      {"NULL counts as 0, so script 0 is removed",
       "DBVERSION INTEGER",
       {"NULL"},
       {"updatedb_K0.sql", "updatedb_K1.sql"},
       1,
       {"updatedb_K1.sql"},
       {"1"}},
      {"a scaled numeric is cut to its whole part",
       "DBVERSION NUMERIC(9,2)",
       {"12.7"},
       {"updatedb_K12.sql", "updatedb_K13.sql"},
       1,
       {"updatedb_K13.sql"},
       {"13.00"}},
      // -12.7 read as -12: script -12 is not above it, so nothing is recorded; read as -13 the
      // script would record -12.
      {"a negative scaled numeric is cut toward zero",
       "DBVERSION NUMERIC(9,2)",
       {"-12.7"},
       {"updatedb_K-12.sql"},
       1,
       {"updatedb_K-12.sql"},
       {"-12.70"}},
      {"a floating-point value is cut to its whole part",
       "DBVERSION DOUBLE PRECISION",
       {"7.9"},
       {"updatedb_K7.sql", "updatedb_K8.sql"},
       1,
       {"updatedb_K8.sql"},
       {"8"}},
      {"a text holding a whole number",
       "DBVERSION VARCHAR(10)",
       {"'7'"},
       {"updatedb_K7.sql", "updatedb_K8.sql"},
       1,
       {"updatedb_K8.sql"},
       {"8"}},
      {"DBVERSION is found by name among other columns",
       "NAME VARCHAR(10), TARIFFVERSION INTEGER, DBVERSION INTEGER",
       {"'x', 9, 4"},
       {"updatedb_K4.sql", "updatedb_K5.sql", "updatedb_K9.sql"},
       2,
       {"updatedb_K5.sql", "updatedb_K9.sql"},
       {"9"}},
      // The record then updates every row.
      {"with two rows only the first counts",
       "DBVERSION INTEGER",
       {"5", "1"},
       {"updatedb_K3.sql", "updatedb_K6.sql"},
       1,
       {"updatedb_K6.sql"},
       {"6", "6"}},
  };
  for (const TVersionCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      MakeOpt(db, c.columns, c.rows);
      CreateRunLog(db);
      if (c.rows.size() > 1) {
        // The server must give the rows in the order they were made for the case to mean what
        // it says.
        ASSERT_EQ(OptVersions(db), (std::vector<std::string>{"5", "1"}));
      }
      TWorkDir dir;
      for (const std::string& file : c.files) dir.WriteFile(file, MarkerScript(file));
      const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(result.exitStatus, c.exitStatus);
      EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
      EXPECT_EQ(RunNames(db), c.ran);
      EXPECT_EQ(OptVersions(db), c.finalVersions);
    });
  }
}

struct TFactsFailureCase {
  const char* title;
  std::string columns;  // empty: no table OPT
  std::vector<std::string> rows;
  std::string errorClass;
  std::string message;  // empty: the server's message for "select * from opt"
};

// An OPT that gives no schema version fails the run before any script; the failure is tied to no
// script yet.
TEST(DatabaseFactsServerTest, OptWithoutAVersionFailsTheUpdateRun) {
  const TFactsFailureCase cases[] = {
      {"OPT without rows",
       "DBVERSION INTEGER",
       {},
       "EOptDataError",
       "Zarvic: No data in table OPT"},
      {"OPT without DBVERSION",
       "VERSION INTEGER",
       {"3"},
       "EOptDataError",
       "Zarvic: Field OPT.DBVERSION missing"},
      {"no table OPT", "", {}, "EFIBInterBaseError", ""},
      {"a text that is no whole number",
       "DBVERSION VARCHAR(10)",
       {"'x7'"},
       "EFIBClientError",
       "Invalid data conversion."},
      {"a date",
       "DBVERSION DATE",
       {"DATE '2024-01-31'"},
       "EFIBClientError",
       "Invalid data conversion."},
  };
  for (const TFactsFailureCase& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      if (!c.columns.empty()) MakeOpt(db, c.columns, c.rows);
      CreateRunLog(db);
      TWorkDir dir;
      dir.WriteFile("updatedb_K1.sql", MarkerScript("updatedb_K1.sql"));
      dir.WriteFile("updatedb_K99.sql", MarkerScript("updatedb_K99.sql"));
      const TRunResult result = RunZarvic(dir, UpdateArgs(db, "K"));
      EXPECT_EQ(result.exitStatus, 255);
      std::vector<std::string> expectedLog{c.errorClass};
      if (c.message.empty()) {
        for (const std::string& line : ServerErrorLines(db, "select * from opt\r\n")) {
          expectedLog.push_back(line);
        }
      } else {
        expectedLog.push_back(c.message);
      }
      expectedLog.push_back("SQL command: , in line: 0");
      expectedLog.push_back("Update number: 0");
      EXPECT_EQ(result.logLines, expectedLog);
      EXPECT_EQ(RunNames(db), std::vector<std::string>{});
    });
  }
}

// A script run (-sql) reads no facts: it works on a database whose OPT is missing or empty.
TEST(DatabaseFactsServerTest, ScriptRunReadsNoFacts) {
  const struct {
    const char* title;
    std::string columns;  // empty: no table OPT
  } cases[] = {
      {"no table OPT", ""},
      {"OPT without rows", "DBVERSION INTEGER"},
      {"OPT without DBVERSION", "VERSION INTEGER"},
  };
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      TTestDatabase db;
      if (!c.columns.empty()) MakeOpt(db, c.columns, {});
      CreateRunLog(db);
      TWorkDir dir;
      dir.WriteFile("fix.sql", MarkerScript("fix"));
      const TRunResult result = RunZarvic(dir, ScriptArgs(db, "fix"));
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
      EXPECT_EQ(RunNames(db), std::vector<std::string>{"fix"});
    });
  }
}

// ---- The client library

std::vector<std::string> SplitAtSemicolons(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// What the system's loader says about a library name.
std::string LoaderReason(const std::string& name) {
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) {
    dlclose(library);
    return "(loads on this machine)";
  }
  const char* reason = dlerror();
  return reason != nullptr ? reason : "";
}

// zarvic-nolib is zarvic built to look for client library names that exist nowhere. A run that
// needs the server fails with the class Exception and a message naming every name tried and the
// loader's reason for each, in the order tried; a run that ends before any server work never
// loads the library.
TEST(ClientLibraryServerTest, MissingClientLibraryIsNamedInTheLog) {
  const std::vector<std::string> names = SplitAtSemicolons(ZARVIC_FBCLIENT_NAMES);
  ASSERT_EQ(names.size(), 2u);
  const struct {
    const char* title;
    std::vector<std::string> extraArgs;
    int exitStatus;
    std::vector<std::string> progressLines;  // after class and message
  } cases[] = {
      {"update run", {"-upd=K"}, 255, {"SQL command: , in line: 0", "Update number: 0"}},
      {"script run", {"-sql=fix"}, 255, {"SQL command: , in line: 0", "SQL file: "}},
      {"run without server work", {}, 0, {}},
  };
  // Every name tried, and the loader's reason for each as this process meets it.
  std::string tried;
  std::string reasons;
  for (const std::string& name : names) {
    tried += (tried.empty() ? "\"" : ", \"") + name + "\"";
    reasons += (reasons.empty() ? "" : "; ") + LoaderReason(name);
  }
  const std::string message =
      "Zarvic: the Firebird client library could not be loaded (tried " + tried + "): " + reasons;
  TTestDatabase db;
  for (const auto& c : cases) {
    RunCase(c.title, [&] {
      TWorkDir dir;
      dir.WriteFile("fix.sql", "INSERT INTO NOTHING VALUES (1)\r\n");
      dir.WriteFile("updatedb_K1.sql", "INSERT INTO NOTHING VALUES (1)\r\n");
      std::vector<std::string> argv{ZARVIC_NOLIB_BINARY};
      for (const std::string& arg : DatabaseArgs(db)) argv.push_back(arg);
      for (const std::string& arg : c.extraArgs) argv.push_back(arg);
      const TProcessResult process = RunProgram(argv, dir.Path());
      EXPECT_FALSE(process.signaled);
      EXPECT_EQ(process.stdoutText, "");
      EXPECT_EQ(process.stderrText, "");
      EXPECT_EQ(process.exitStatus, c.exitStatus);

      const TCrLfFile log = ReadCrLfFile(dir.File("dbupdateerror.log"));
      if (c.exitStatus == 0) {
        EXPECT_FALSE(log.exists);
        return;
      }
      EXPECT_TRUE(log.wellFormed);
      EXPECT_EQ(log.lines, Concat({"Exception", message}, c.progressLines));
    });
  }
}

}  // namespace
}  // namespace zarvic::testing
