#include "db/script_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/statement_kinds.h"

namespace zarvic {
namespace {

// What the sink saw at each execution: the statement text and the run progress at that moment.
struct TExecuted {
  std::string text;
  std::string statementLine;
  int32_t lineIndex;
  bool operator==(const TExecuted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TExecuted& e) {
  return out << "{" << ::testing::PrintToString(e.text) << ", "
             << ::testing::PrintToString(e.statementLine) << ", " << e.lineIndex << "}";
}

class TRecordingSink : public TStatementSink {
 public:
  explicit TRecordingSink(const TRunProgress& progress) : progress_(progress) {}
  void Begin() override {
    if (open_) ++unexecuted_;
    text_.clear();
    open_ = true;
  }
  void AddLine(std::string_view line) override {
    text_ += line;
    text_ += "\r\n";
  }
  void Execute() override {
    executed.push_back({text_, progress_.StatementLine(), progress_.LineIndex()});
    open_ = false;
  }
  std::vector<TExecuted> executed;
  int unexecuted_ = 0;

 private:
  const TRunProgress& progress_;
  std::string text_;
  bool open_ = false;
};

std::vector<TExecuted> Read(std::string_view script, int32_t* finalIndex = nullptr) {
  TRunProgress progress;
  progress.TakeStatementLine("left from before");
  const TScriptLines lines = CutScriptLines(script);
  TRecordingSink sink(progress);
  ReadScriptStatements(lines, progress, sink);
  EXPECT_EQ(sink.unexecuted_, 0);
  EXPECT_EQ(progress.LineIndex(), static_cast<int32_t>(lines.size()));
  if (finalIndex) *finalIndex = progress.LineIndex();
  return sink.executed;
}

struct TReaderCase {
  const char* title;
  std::string script;
  std::vector<TExecuted> expected;
};

const TReaderCase kReaderCases[] = {
    {"block mode with a comment, blank line and directive",
     "/* version 12: notes */\n"
     "CREATE TABLE NOTE (\n"
     "  ID INTEGER NOT NULL,\n"
     "  TXT VARCHAR(200)\n"
     ")\n"
     "\n"
     "/*!\n"
     "CREATE INDEX NOTE_ID ON NOTE (ID)\n",
     {{"CREATE TABLE NOTE (\r\n  ID INTEGER NOT NULL,\r\n  TXT VARCHAR(200)\r\n)\r\n\r\n", "", 6},
      {"CREATE INDEX NOTE_ID ON NOTE (ID)\r\n", "CREATE INDEX NOTE_ID ON NOTE (ID)", 8}}},
    {"single-line mode and back",
     "/*!S\n"
     "INSERT INTO NOTE (ID) VALUES (1)\n"
     "\n"
     "/* second row */\n"
     "INSERT INTO NOTE (ID) VALUES (2)  \n"
     "/*! block mode again */\n"
     "UPDATE NOTE SET TXT = ''\n"
     "WHERE ID = 1",
     {{"INSERT INTO NOTE (ID) VALUES (1)\r\n", "INSERT INTO NOTE (ID) VALUES (1)", 1},
      {"INSERT INTO NOTE (ID) VALUES (2)\r\n", "INSERT INTO NOTE (ID) VALUES (2)", 4},
      {"UPDATE NOTE SET TXT = ''\r\nWHERE ID = 1\r\n", "WHERE ID = 1", 8}}},
    {"procedure body with semicolons is one statement",
     "create procedure p as\r\nbegin\r\n  insert into t values (1);\r\n  exit;\r\nend;\r\n/*!\r\n",
     {{"create procedure p as\r\nbegin\r\n  insert into t values (1);\r\n  exit;\r\nend;\r\n",
       "end;", 5}}},
    {"empty file", "", {}},
    {"only blank, comment and directive lines", " \t\n/* c */\n/*!S\n\n/*!\n", {}},
    {"no directive line: one statement with blank and comment lines",
     "a\n\n/* c */\nb\n",
     {{"a\r\n\r\n/* c */\r\nb\r\n", "b", 4}}},
    {"small s selects block mode", "/*!s\nx\ny\n", {{"x\r\ny\r\n", "y", 3}}},
    {"indented comment is SQL", "  /* c */\n/*!\n", {{"  /* c */\r\n", "  /* c */", 1}}},
    {"second line of a comment starts a statement",
     "/* one\n  two */\n/*!\n",
     {{"  two */\r\n", "  two */", 2}}},
    {"dash comment is SQL", "-- note\n/*!\n", {{"-- note\r\n", "-- note", 1}}},
    {"two blank lines before the directive are sent",
     "x\n\n\n/*!\ny",
     {{"x\r\n\r\n\r\n", "", 3}, {"y\r\n", "y", 5}}},
    {"trailing controls trimmed, leading blanks kept",
     "/*!S\n\t  x \t\x01\n",
     {{"\t  x\r\n", "\t  x", 1}}},
    {"line ends: lone CR, lone LF, CR LF alike",
     "a\rb\nc\r\n/*!S\rd\r",
     {{"a\r\nb\r\nc\r\n", "c", 3}, {"d\r\n", "d", 4}}},
    {"NUL ends the text",
     std::string("a\n/*!\nb\0\nc\n", 10),
     {{"a\r\n", "a", 1}, {"b\r\n", "b", 3}}},
    {"directive needs column 1", " /*!\nx\n", {{" /*!\r\nx\r\n", "x", 2}}},
    {"SET TERM is an ordinary line",
     "/*!S\nSET TERM ^ ;\n",
     {{"SET TERM ^ ;\r\n", "SET TERM ^ ;", 1}}},
    {"a statement ending at a blank last line", "/*!S\nx\n   \n", {{"x\r\n", "x", 1}}},
};

TEST(ScriptReaderTest, StatementsAndProgress) {
  for (const auto& c : kReaderCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(Read(c.script), c.expected);
  }
}

// A failure raised while a statement runs leaves the progress where that statement stands.
TEST(ScriptReaderTest, FailureKeepsTheProgressOfTheFailingStatement) {
  class TFailAt : public TStatementSink {
   public:
    explicit TFailAt(int n) : n_(n) {}
    void Begin() override {}
    void AddLine(std::string_view) override {}
    void Execute() override {
      if (--n_ == 0) throw std::runtime_error("rejected");
    }

   private:
    int n_;
  };
  const std::string script = "/*!S\na\nb\n/*!\nc\nd\ne\n/*!\nf\n";
  struct {
    int failingStatement;
    std::string statementLine;
    int32_t lineIndex;
  } cases[] = {{1, "a", 1}, {2, "b", 2}, {3, "e", 7}, {4, "f", 9}};
  const TScriptLines lines = CutScriptLines(script);
  for (const auto& c : cases) {
    TRunProgress progress;
    TFailAt sink(c.failingStatement);
    EXPECT_THROW(ReadScriptStatements(lines, progress, sink), std::runtime_error);
    EXPECT_EQ(progress.StatementLine(), c.statementLine);
    EXPECT_EQ(progress.LineIndex(), c.lineIndex);
  }
}

TEST(ScriptReaderTest, LineClasses) {
  struct {
    const char* line;
    TLineClass expected;
  } cases[] = {
      {"", TLineClass::kBlank},        {" \t\r", TLineClass::kBlank},
      {"/*!", TLineClass::kDirective}, {"/*!S anything", TLineClass::kDirective},
      {"/*", TLineClass::kComment},    {"/* x */ select", TLineClass::kComment},
      {" /*", TLineClass::kSql},       {"--", TLineClass::kSql},
      {"/", TLineClass::kSql},         {"select 1", TLineClass::kSql},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyLine(c.line), c.expected) << c.line;
}

TEST(ExecutionKindTest, FirstKeywordAfterBlanksAndComments) {
  struct {
    const char* text;
    bool immediate;
  } cases[] = {
      {"CREATE TABLE T (I INTEGER)", true},
      {"create table t (i integer)", true},
      {"  /* note */ -- more\r\n  alter table t add j integer", true},
      {"Recreate view v as select 1 from rdb$database", true},
      {"COMMENT ON TABLE T IS 'x'", true},
      {"DROP TABLE T", true},
      {"DECLARE EXTERNAL FUNCTION F", true},
      {"SET GENERATOR G TO 5", true},
      {"set /* c */ generator g to 5", true},
      {"SET TRANSACTION", false},
      {"SET STATISTICS INDEX I", false},
      {"CREATED", false},
      {"CREATE_X", false},
      {"insert into t values (1)", false},
      {"GRANT SELECT ON T TO PUBLIC", false},
      {"EXECUTE BLOCK AS BEGIN END", false},
      {"/* unclosed comment CREATE", false},
      {"", false},
      {"(select 1 from rdb$database)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsImmediateStatement(c.text), c.immediate) << c.text;
}

TEST(ExecutionKindTest, DataChangesWithoutMarkersOrReturningGoAtOnce) {
  struct {
    const char* text;
    TExecutionKind kind;
  } cases[] = {
      {"INSERT INTO T (ID) VALUES (1)", TExecutionKind::kDataChange},
      {" /* c */ update t set s = 'a' where id = 1", TExecutionKind::kDataChange},
      {"DELETE FROM T", TExecutionKind::kDataChange},
      {"MERGE INTO T USING S ON T.ID = S.ID WHEN MATCHED THEN DELETE", TExecutionKind::kDataChange},
      {"UPDATE OR INSERT INTO T (ID) VALUES (1) MATCHING (ID)", TExecutionKind::kDataChange},
      {"INSERT INTO T (ID) VALUES (?)", TExecutionKind::kPrepared},
      {"INSERT INTO T (S) VALUES ('why?')", TExecutionKind::kPrepared},
      {"insert into t (id) values (1) returning id", TExecutionKind::kPrepared},
      {"DELETE FROM T WHERE ID = 1\r\nRETURNING S", TExecutionKind::kPrepared},
      {"SELECT * FROM T", TExecutionKind::kPrepared},
      {"EXECUTE PROCEDURE P", TExecutionKind::kPrepared},
      {"COMMIT", TExecutionKind::kPrepared},
      {"INSERTED", TExecutionKind::kPrepared},
      {"CREATE TABLE T (I INTEGER)", TExecutionKind::kDefinition},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecutionKindOf(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace zarvic
