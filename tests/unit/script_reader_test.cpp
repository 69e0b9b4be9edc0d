/*
 * Checks how a script becomes executed statements. Bytes come from a source that hands them out in
 * pieces of chosen sizes, TScriptLines cuts them into lines, and ReadScriptStatements groups the
 * lines into statements for a sink while moving a shared progress object. The recording sink reads
 * that same object at each execution, so the tests compare the statement text together with the
 * position reported for it. Other tests make the source or the sink throw and look at the progress
 * left behind. The last ones check the classing of single lines and of statement texts without a
 * reader.
 */
#include "db/script_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/statement_kinds.h"
#include "support/statement_text_sink.h"
#include "support/whole_text_script_reader.h"

namespace zarvic {
namespace {

// What the sink saw at each execution: the statement text and the run progress at that moment.
struct TExecuted {
  // The lines of the statement, each ended by CR LF whatever line end the script used.
  std::string text;
  std::string statementLine;
  int32_t lineIndex;
  bool operator==(const TExecuted&) const = default;
};

// Lets gtest show a failed comparison readably; PrintToString escapes the CR LF inside the texts.
std::ostream& operator<<(std::ostream& out, const TExecuted& e) {
  return out << "{" << ::testing::PrintToString(e.text) << ", "
             << ::testing::PrintToString(e.statementLine) << ", " << e.lineIndex << "}";
}

// Keeps a reference to the progress, which must be the object passed to ReadScriptStatements and
// must outlive the sink. The values are copied at Execute because the reader moves the progress on
// afterwards.
class TRecordingSink : public zarvic::testing::TStatementTextSink {
 public:
  explicit TRecordingSink(const TRunProgress& progress) : progress_(progress) {}
  void Begin() override {
    // A Begin while a statement is still open means the earlier one was dropped without being
    // executed. A statement left open when reading stops isn't counted here; it shows by its
    // absence from executed.
    if (open_) ++unexecuted_;
    TStatementTextSink::Begin();
    open_ = true;
  }
  void Execute() override {
    executed.push_back({Text(), progress_.StatementLine(), progress_.LineIndex()});
    open_ = false;
  }
  std::vector<TExecuted> executed;
  int unexecuted_ = 0;

 private:
  const TRunProgress& progress_;
  bool open_ = false;
};

// The script's lines as the reader gets them when its bytes come in pieces of these sizes.
std::vector<std::string> LinesInPieces(std::string_view script, std::vector<size_t> sizes) {
  oracle::TPiecewiseText bytes(script, std::move(sizes));
  // The lambda holds a reference to bytes, so bytes is declared first and outlives the reader.
  TScriptLines lines([&bytes](std::span<char> buffer) { return bytes(buffer); });
  std::vector<std::string> cut;
  while (lines.Advance()) cut.emplace_back(lines.Line());
  return cut;
}

// Reads the script with its bytes in pieces of every size from 1 to 9 and whole; each way must
// give the same statements and progress, which are returned.
std::vector<TExecuted> Read(std::string_view script, int32_t* finalIndex = nullptr) {
  // Filled by the first pass, which reads the script whole; the passes with small pieces are
  // compared with it, so size 0 has to stay at the head of the list.
  std::vector<TExecuted> first;
  for (const size_t pieceSize : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5},
                                 size_t{6}, size_t{7}, size_t{8}, size_t{9}}) {
    SCOPED_TRACE(pieceSize);
    TRunProgress progress;
    // A leftover line is planted so that a statement recorded before the reader sets its own line
    // would show this text.
    progress.TakeStatementLine("left from before");
    // The expected indexes count from this 0.
    progress.MoveToLine(0);
    // Size 0 stands for the whole script in one piece. The added 1 keeps the piece size above zero
    // for an empty script.
    oracle::TPiecewiseText bytes(script, {pieceSize == 0 ? script.size() + 1 : pieceSize});
    TScriptLines lines([&bytes](std::span<char> buffer) { return bytes(buffer); });
    TRecordingSink sink(progress);
    ReadScriptStatements(lines, progress, sink);
    EXPECT_EQ(sink.unexecuted_, 0);
    EXPECT_EQ(progress.LineIndex(), static_cast<int32_t>(oracle::CutWholeText(script).size()));
    if (pieceSize == 0) {
      first = sink.executed;
      if (finalIndex) *finalIndex = progress.LineIndex();
    } else {
      EXPECT_EQ(sink.executed, first);
    }
  }
  return first;
}

struct TReaderCase {
  const char* title;
  std::string script;
  std::vector<TExecuted> expected;
};

// Blank and comment lines are dropped before a statement starts but kept inside one in block mode,
// where a directive or the end of the text closes it. In single-line mode each SQL line is a
// statement of its own. A script with a NUL needs its length given, as a string built from a plain
// literal stops at the NUL.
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
  // Throws at the nth Execute, counting from 1, and ignores the text, since only the progress
  // matters here.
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
  for (const auto& c : cases) {
    TRunProgress progress;
    progress.MoveToLine(0);
    TFailAt sink(c.failingStatement);
    oracle::TPiecewiseText bytes(script, {3});
    TScriptLines lines([&bytes](std::span<char> buffer) { return bytes(buffer); });
    EXPECT_THROW(ReadScriptStatements(lines, progress, sink), std::runtime_error);
    EXPECT_EQ(progress.StatementLine(), c.statementLine);
    EXPECT_EQ(progress.LineIndex(), c.lineIndex);
  }
}

// The lines of a script whose bytes come in pieces are those of the whole text, wherever the
// pieces break: between CR and LF, inside a line longer than a piece, at a NUL.
TEST(ScriptReaderTest, LinesAcrossPieces) {
  // With pieces of 3, "ab\r\ncd\r\n" arrives as "ab\r", "\ncd", "\r\n". The reader has to remember
  // the CR across the first break, or the LF would add an empty line between "ab" and "cd".
  struct {
    const char* title;
    std::string script;
    std::vector<size_t> sizes;
    std::vector<std::string> expected;
  } cases[] = {
      {"CR LF split between pieces", "ab\r\ncd\r\n", {3}, {"ab", "cd"}},
      {"a lone CR at a piece's end, then a line", "ab\rcd", {3}, {"ab", "cd"}},
      {"CR, then CR LF across pieces", "a\r\r\nb", {2, 1}, {"a", "", "b"}},
      {"LF CR is two breaks", "a\n\rb\n", {2}, {"a", "", "b"}},
      {"a line three pieces long", "0123456789\nx", {4}, {"0123456789", "x"}},
      {"the last line without a line end spans pieces", "x\n01234", {3}, {"x", "01234"}},
      {"a break at the very end adds no line", "a\r\n", {1}, {"a"}},
      {"NUL ends the text mid-line", "ab\ncd\0ef\ngh\n", {5}, {"ab", "cd"}},
      {"NUL after a CR adds no line", std::string("ab\r\0\ncd", 7), {3}, {"ab"}},
      {"NUL first", std::string("\0ab\n", 4), {1}, {}},
      {"NUL right after a piece's end of a spanning line",
       std::string("abcd\0e", 6),
       {2},
       {"abcd"}},
      {"empty lines kept", "\n\n\nx", {1}, {"", "", "", "x"}},
      {"nothing", "", {1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(LinesInPieces(c.script, c.sizes), c.expected);
    // The whole text cut at once gives the same lines.
    std::vector<std::string> whole;
    // Checks the helper against the same expected lines, because Read relies on its line count for
    // the final index.
    for (const std::string_view line : oracle::CutWholeText(c.script)) whole.emplace_back(line);
    EXPECT_EQ(whole, c.expected);
  }
}

// Nothing after a NUL is read, and a script is read in pieces of at most the reader's piece size.
TEST(ScriptReaderTest, ReadsNothingAfterTheEndAndNoMoreThanAPieceAtATime) {
  // The NUL comes after 30 bytes, well inside the first piece, and the long tail behind it would
  // take further reads if the reader went on.
  std::string script = "/*!S\nINSERT INTO T VALUES (1)\n";
  script += '\0';
  script += std::string(200000, 'x');
  oracle::TPiecewiseText bytes(script, {});
  size_t largest = 0;
  TScriptLines lines([&](std::span<char> buffer) {
    // Records the room the reader offers, not the bytes it gets back.
    largest = std::max(largest, buffer.size());
    return bytes(buffer);
  });
  std::vector<std::string> cut;
  while (lines.Advance()) cut.emplace_back(lines.Line());
  EXPECT_EQ(cut, (std::vector<std::string>{"/*!S", "INSERT INTO T VALUES (1)"}));
  EXPECT_EQ(largest, TScriptLines::kPieceSize);
  // Given counts the bytes handed out over all calls, so this holds only if reading stopped with
  // the piece that contains the NUL.
  EXPECT_LE(bytes.Given(), TScriptLines::kPieceSize);
  // Asking again after the end must keep answering false.
  EXPECT_FALSE(lines.Advance());
}

// A read that fails half-way stops the reader where it stands: the statements before it ran, the
// one being built did not, and the progress names the last line taken.
TEST(ScriptReaderTest, AFailedReadStopsWhereTheReaderStands) {
  const std::string script = "/*!S\na\nb\n/*!\nc\nd\n";
  // One byte at a time lets the count reach 15 exactly; larger pieces could step over it and the
  // read would never fail.
  oracle::TPiecewiseText bytes(script, {1});
  TScriptLines lines([&bytes](std::span<char> buffer) -> size_t {
    // The first five lines with their line ends take 5 + 2 + 2 + 4 + 2 = 15 bytes, so "c" is
    // complete and the failure comes in place of the next byte.
    if (bytes.Given() == 15) throw std::runtime_error("read failed");  // inside line "d"
    return bytes(buffer);
  });
  TRunProgress progress;
  progress.MoveToLine(0);
  TRecordingSink sink(progress);
  EXPECT_THROW(ReadScriptStatements(lines, progress, sink), std::runtime_error);
  // "c" is missing because it belongs to a block that neither a directive nor the end of the text
  // has closed.
  EXPECT_EQ(sink.executed, (std::vector<TExecuted>{{"a\r\n", "a", 1}, {"b\r\n", "b", 2}}));
  EXPECT_EQ(progress.StatementLine(), "c");
  EXPECT_EQ(progress.LineIndex(), 5);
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

// The keyword must be a whole word, so CREATED and CREATE_X don't count. SET counts only when
// GENERATOR follows, also with a comment between the two. An unclosed comment swallows the rest of
// the text and leaves no keyword.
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

// A question mark anywhere makes a data change prepared, even inside a quoted text such as 'why?',
// and so does RETURNING on a later line. Statements that are neither definitions nor data changes,
// such as SELECT or COMMIT, are prepared too.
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
