// Runs of plain inserts go to the server together, and nothing but the time shows it. Each case
// runs a script through zarvic on one database and its statements one by one, through the tests'
// own client in one transaction as zarvic's would be, on a twin database made the same way. The
// rows (with what defaults, a trigger, a sequence and a computed column fill in), the sequence's
// value, the exit status and the error log (the server's words for the first failing statement,
// read from the one-by-one run, with that statement's line and line index) must be the same.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/fault_fixture.h"
#include "support/live_server.h"
#include "support/round_trips.h"
#include "support/test_client.h"
#include "support/zarvic_db_fixture.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kScriptName = "script.sql";

// Zarvic's connection character set; the reference run sends its bytes the same way.
const TDatabaseOptions kTwinOptions{.charset = "UTF8", .connectionCharset = "WIN1250"};

const std::vector<std::string> kSetup = {
    "CREATE SEQUENCE G",
    "CREATE EXCEPTION EX_BAD 'bad value'",
    "CREATE TABLE PARENT (ID INTEGER NOT NULL PRIMARY KEY)",
    "INSERT INTO PARENT VALUES (1)",
    "CREATE TABLE ITEM (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(12), "
    "N NUMERIC(12, 3) CHECK (N < 1000), D DATE, F DOUBLE PRECISION, B BOOLEAN, "
    "BIN VARCHAR(4) CHARACTER SET OCTETS, P INTEGER REFERENCES PARENT, "
    "DEF VARCHAR(10) DEFAULT 'given', SEQ INTEGER, TWICE COMPUTED BY (ID * 2))",
    "CREATE TRIGGER ITEM_BI FOR ITEM BEFORE INSERT AS BEGIN "
    "NEW.SEQ = NEXT VALUE FOR G; IF (NEW.S = 'bad') THEN EXCEPTION EX_BAD; END",
    "CREATE VIEW ITEM_VIEW AS SELECT ID, S FROM ITEM",
};

TTestDatabase TwinDatabase() {
  TTestDatabase db(kTwinOptions);
  for (const std::string& statement : kSetup) db.Execute(statement);
  return db;
}

TRows Items(const TTestDatabase& db) {
  return db.QueryStrings(
      "SELECT ID, S, CAST(N AS VARCHAR(20)), CAST(D AS VARCHAR(20)), CAST(F AS VARCHAR(30)), "
      "CAST(B AS VARCHAR(5)), BIN, P, DEF, SEQ, TWICE FROM ITEM ORDER BY ID");
}

long long SequenceValue(const TTestDatabase& db) {
  return db.QueryInt("SELECT GEN_ID(G, 0) FROM RDB$DATABASE");
}

// The insert of row `id`, with literal values of every kind, in turn.
std::string Insert(int id) {
  const std::string n = std::to_string(id);
  switch (id % 6) {
    case 0:
      return "INSERT INTO ITEM (ID, S, N, D, F, B, BIN, P) VALUES (" + n + ", 'row " + n +
             "', 12.5, DATE '2026-01-02', -1.5E3, TRUE, X'00FF', 1)";
    case 1:
      return "insert into item (id, s, n) values (" + n + ", 'it''s \xE8', -" + n + ")";
    case 2:
      return "INSERT INTO \"ITEM\" (\"ID\", \"S\", \"F\", \"B\") VALUES (" + n +
             ", _WIN1250 'x\xE8y', .25e-1, FALSE)";
    case 3:
      return "INSERT INTO ITEM VALUES (" + n +
             ", NULL, +7, NULL, 3, NULL, NULL, NULL, 'own', NULL)";
    case 4:
      return "INSERT INTO ITEM_VIEW (ID, S) VALUES (" + n + ", 'by view')";
    default:
      return "INSERT INTO ITEM(ID,D)VALUES(" + n + ",TIMESTAMP '2026-12-16 10:11:12')";
  }
}

// The statements of a script and where the reader stands for each: its last line and the line
// index as a failure names them.
struct TScript {
  std::vector<std::string> lines;
  std::vector<std::string> statements;  // as zarvic sends them: each line followed by CR LF
  std::vector<std::string> lastLines;
  std::vector<int> lineIndexes;
};

enum class TFormat { kSingleLine, kBlock };

// `statements` in single-line mode, or as block statements of two lines each ("INSERT ..." and
// "  VALUES ...", cut before VALUES), each followed by a directive line.
TScript MakeScript(const std::vector<std::string>& statements, TFormat format) {
  TScript script;
  if (format == TFormat::kSingleLine) {
    script.lines.push_back("/*!S");
    for (const std::string& statement : statements) {
      script.lineIndexes.push_back(static_cast<int>(script.lines.size()));
      script.lines.push_back(statement);
      script.statements.push_back(statement + "\r\n");
      script.lastLines.push_back(statement);
    }
    return script;
  }
  for (const std::string& statement : statements) {
    const size_t values = statement.find(" VALUES ");
    std::vector<std::string> own = {statement};
    if (values != std::string::npos) {
      own = {statement.substr(0, values), "  " + statement.substr(values + 1)};
    }
    std::string text;
    for (const std::string& line : own) {
      script.lines.push_back(line);
      text += line + "\r\n";
    }
    script.statements.push_back(text);
    script.lastLines.push_back(own.back());
    script.lineIndexes.push_back(static_cast<int>(script.lines.size()));
    script.lines.push_back("/*!");
  }
  return script;
}

// The statements one by one through the tests' own client, in one no-wait read-committed
// transaction that is committed when all succeed and rolled back at the first failure.
struct TOneByOne {
  std::optional<size_t> failing;
  std::vector<std::string> errorLines;
};

TOneByOne RunOneByOne(const TTestDatabase& db, const std::vector<std::string>& statements) {
  TClientAttachment attachment = db.Attach();
  TClientTransaction transaction(attachment, TClientTransaction::TKind::kNoWaitReadCommitted);
  for (size_t i = 0; i < statements.size(); ++i) {
    try {
      ExecuteImmediate(attachment, transaction, statements[i]);
    } catch (const TClientError& error) {
      return {i, error.Lines()};
    }
  }
  transaction.Commit();
  return {};
}

// Runs `script` through zarvic on one twin and one by one on the other, and compares.
void ExpectSameAsOneByOne(const TScript& script) {
  TTestDatabase packed = TwinDatabase();
  TTestDatabase single = TwinDatabase();
  TWorkDir dir;
  dir.WriteFile(kScriptName, JoinLines(script.lines));
  const TRunResult result = RunZarvic(dir, ScriptArgs(packed, kScriptName));
  const TOneByOne reference = RunOneByOne(single, script.statements);

  if (reference.failing) {
    const size_t at = *reference.failing;
    std::vector<std::string> log{"EFIBInterBaseError"};
    log.insert(log.end(), reference.errorLines.begin(), reference.errorLines.end());
    log.push_back("SQL command: " + script.lastLines[at] +
                  ", in line: " + std::to_string(script.lineIndexes[at]));
    log.push_back("SQL file: " + dir.File(kScriptName));
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.logLines, log);
  } else {
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_FALSE(result.logExists) << ::testing::PrintToString(result.logLines);
  }
  EXPECT_EQ(Items(packed), Items(single));
  EXPECT_EQ(SequenceValue(packed), SequenceValue(single));
}

std::vector<std::string> Inserts(int count) {
  std::vector<std::string> statements;
  for (int id = 1; id <= count; ++id) statements.push_back(Insert(id));
  return statements;
}

// 450 inserts make two full blocks and a part of one; every kind of literal is among them.
TEST(PackedInsertsServerTest, RunsThatSucceedLeaveTheSameRows) {
  for (TFormat format : {TFormat::kSingleLine, TFormat::kBlock}) {
    RunCase(format == TFormat::kBlock ? "block statements" : "single lines", [&] {
      std::vector<std::string> statements = Inserts(450);
      // Statements of other kinds end a run, and see the rows of the run before them.
      statements[99] = "UPDATE ITEM SET S = 'changed' WHERE ID < 99";
      statements[230] =
          "INSERT INTO ITEM (ID, D) VALUES (231, CURRENT_DATE - CURRENT_DATE + "
          "DATE '2020-02-02')";
      statements[231] = "INSERT INTO ITEM (ID, S) VALUES (232, 'Now')";
      statements[300] = "CREATE TABLE LATER (A INTEGER)";
      statements[301] = "DELETE FROM ITEM WHERE ID BETWEEN 290 AND 295";
      ExpectSameAsOneByOne(MakeScript(statements, format));
    });
  }
}

// The first failing statement fails as it does alone, wherever it stands in its run: first, in
// the middle or last of a full block, first of the next one, last of the script, alone between
// statements of other kinds; with an error found as the statement runs (a key, a check, a foreign
// key, a trigger's exception, a conversion, a value too long) or before (an unknown column: the
// server refuses the whole block before running it, and the run goes one by one).
TEST(PackedInsertsServerTest, TheFirstFailingStatementFailsAsItDoesAlone) {
  struct TFailure {
    const char* title;
    std::string (*statement)(int id);
  };
  const TFailure failures[] = {
      {"a key used before in the same run",
       [](int) { return std::string("INSERT INTO ITEM (ID, S) VALUES (3, 'again')"); }},
      {"a check",
       [](int id) { return "INSERT INTO ITEM (ID, N) VALUES (" + std::to_string(id) + ", 5000)"; }},
      {"a foreign key",
       [](int id) { return "INSERT INTO ITEM (ID, P) VALUES (" + std::to_string(id) + ", 99)"; }},
      {"the trigger's exception",
       [](int id) {
         return "INSERT INTO ITEM (ID, S) VALUES (" + std::to_string(id) + ", 'bad')";
       }},
      {"a conversion",
       [](int id) { return "INSERT INTO ITEM (ID, N) VALUES (" + std::to_string(id) + ", 'x')"; }},
      {"a value too long",
       [](int id) {
         return "INSERT INTO ITEM (ID, S) VALUES (" + std::to_string(id) + ", 'far too long')";
       }},
      {"an unknown column",
       [](int id) { return "INSERT INTO ITEM (ID, NOPE) VALUES (" + std::to_string(id) + ", 1)"; }},
  };
  struct TPlace {
    const char* title;
    size_t index;  // of 260 statements
    bool alone;    // statements of other kinds before and after it
  };
  const TPlace places[] = {
      {"first", 0, false},
      {"in the middle", 117, false},
      {"last of a block", 199, false},
      {"first of the next block", 200, false},
      {"last", 259, false},
      {"alone", 150, true},
  };
  // Each failure and each place is tried in both script formats, in turn.
  size_t turn = 0;
  for (const TFailure& failure : failures) {
    for (const TPlace& place : places) {
      const TFormat format = turn++ % 2 == 0 ? TFormat::kSingleLine : TFormat::kBlock;
      RunCase(std::string(failure.title) + ", " + place.title +
                  (format == TFormat::kBlock ? ", block statements" : ", single lines"),
              [&] {
                std::vector<std::string> statements = Inserts(260);
                const int id = static_cast<int>(place.index) + 1;
                statements[place.index] = failure.statement(id);
                if (place.alone) {
                  statements[place.index - 1] = "UPDATE ITEM SET S = 'before' WHERE ID = 1";
                  statements[place.index + 1] = "UPDATE ITEM SET S = 'after' WHERE ID = 1";
                }
                ExpectSameAsOneByOne(MakeScript(statements, format));
              });
    }
    ++turn;
  }
}

// A block that the server refuses before it runs it (a statement naming an unknown column) goes
// one by one: a statement before that one that fails as it runs is the first failing statement,
// as it is without packing.
TEST(PackedInsertsServerTest, ARefusedBlockFailsAtItsFirstFailingStatement) {
  std::vector<std::string> statements = Inserts(199);
  statements[49] = "INSERT INTO ITEM (ID, N) VALUES (50, 5000)";
  statements[119] = "INSERT INTO ITEM (ID, NOPE) VALUES (120, 1)";
  for (TFormat format : {TFormat::kSingleLine, TFormat::kBlock}) {
    RunCase(format == TFormat::kBlock ? "block statements" : "single lines",
            [&] { ExpectSameAsOneByOne(MakeScript(statements, format)); });
  }
}

// Update scripts of many inserts: the first is committed with its schema version, the second
// fails in its second block and leaves nothing of its own; the log names its statement, line and
// update number. Then the mended second script runs from where the first left off.
TEST(PackedInsertsServerTest, UpdateScriptsKeepTheirVersionsAndRunLog) {
  TTestDatabase db = TwinDatabase();
  CreateOpt(db, 0);
  CreateRunLog(db);
  TWorkDir dir;
  const auto script = [](const std::string& name, int first, int failing) {
    std::vector<std::string> lines = {"/*!S"};
    lines.push_back(RunLogScript(name).substr(0, RunLogScript(name).size() - 2));
    for (int id = first; id < first + 300; ++id) {
      lines.push_back(id == failing
                          ? "INSERT INTO ITEM (ID, N) VALUES (" + std::to_string(id) + ", 'x')"
                          : Insert(id));
    }
    return JoinLines(lines);
  };
  dir.WriteFile("updatedb_K1.sql", script("updatedb_K1.sql", 1, 0));
  dir.WriteFile("updatedb_K2.sql", script("updatedb_K2.sql", 1001, 1001 + 250));
  const TRunResult failed = RunZarvic(dir, UpdateArgs(db, "K"));
  EXPECT_EQ(failed.exitStatus, 255);
  std::vector<std::string> log{"EFIBInterBaseError"};
  for (const std::string& line :
       ServerErrorLines(db, "INSERT INTO ITEM (ID, N) VALUES (1251, 'x')\r\n")) {
    log.push_back(line);
  }
  // The file's line 0 is the directive, line 1 the run-log record, then the inserts.
  log.push_back("SQL command: INSERT INTO ITEM (ID, N) VALUES (1251, 'x'), in line: 252");
  log.push_back("Update number: 2");
  EXPECT_EQ(failed.logLines, log);
  EXPECT_EQ(RunLog(db), (std::vector<TRunLogEntry>{{"updatedb_K1.sql", "0"}}));
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"1"});
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM ITEM"), 300);
  EXPECT_EQ(db.QueryInt("SELECT MIN(ID) + MAX(ID) FROM ITEM"), 301);

  dir.WriteFile("updatedb_K2.sql", script("updatedb_K2.sql", 1001, 0));
  const TRunResult mended = RunZarvic(dir, UpdateArgs(db, "K"));
  EXPECT_EQ(mended.exitStatus, 1);
  EXPECT_FALSE(mended.logExists) << ::testing::PrintToString(mended.logLines);
  EXPECT_EQ(RunLog(db),
            (std::vector<TRunLogEntry>{{"updatedb_K1.sql", "0"}, {"updatedb_K2.sql", "1"}}));
  EXPECT_EQ(OptVersions(db), std::vector<std::string>{"2"});
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM ITEM"), 600);
}

// The connection is lost while a block runs (a trigger of its second statement holds it until the
// test lets go): the run fails at once with the client library's words, naming the block's first
// statement, which was under way; nothing of the script is kept.
TEST(PackedInsertsServerTest, AConnectionLostDuringABlockFailsAtItsFirstStatement) {
  TTestDatabase db = TwinDatabase();
  db.Execute("CREATE TABLE GO_ON (X INTEGER)");
  db.Execute(
      "CREATE TRIGGER ITEM_HOLD FOR ITEM BEFORE INSERT AS DECLARE I BIGINT = 0; BEGIN "
      "IF (NEW.S = 'hold') THEN WHILE (NOT EXISTS (SELECT * FROM GO_ON)) DO I = I + 1; END");
  TWorkDir dir;
  dir.WriteFile(kScriptName, JoinLines({"/*!S", "INSERT INTO ITEM (ID, S) VALUES (1, 'first')",
                                        "INSERT INTO ITEM (ID, S) VALUES (2, 'hold')",
                                        "INSERT INTO ITEM (ID, S) VALUES (3, 'third')"}));
  TRoundTripRelay relay;
  const TServerCredentials credentials = ServerCredentials();
  auto run = std::async(std::launch::async, [&] {
    return RunZarvic(
        dir, {"-node=" + relay.Node(), "-usr=" + credentials.user, "-pas=" + credentials.password,
              "-dbf=" + db.Path(), std::string("-sql=") + kScriptName});
  });
  const auto blockRunning = [&] {
    return db.QueryInt(
               "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
               "AND MON$SQL_TEXT STARTING WITH 'EXECUTE BLOCK' "
               "AND MON$SQL_TEXT CONTAINING '''hold'''") > 0;
  };
  const bool held = WaitFor(blockRunning, std::chrono::seconds(60));
  relay.CutOpenConnections();
  const TRunResult result = run.get();
  db.Execute("INSERT INTO GO_ON (X) VALUES (1)");
  ASSERT_TRUE(held) << "the block was never seen running";
  EXPECT_EQ(result.exitStatus, 255);
  ASSERT_EQ(result.logLines.size(), 4u) << ::testing::PrintToString(result.logLines);
  EXPECT_EQ(result.logLines[0], "EFIBInterBaseError");
  EXPECT_NE(result.logLines[1], "");
  EXPECT_EQ(result.logLines[2],
            "SQL command: INSERT INTO ITEM (ID, S) VALUES (1, 'first'), in line: 1");
  EXPECT_EQ(result.logLines[3], "SQL file: " + dir.File(kScriptName));
  EXPECT_TRUE(WaitFor([&] { return !blockRunning(); }, std::chrono::seconds(30)));
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM ITEM"), 0);
}

}  // namespace
}  // namespace zarvic::testing
