// Script files: the line cutter, the line classes, the statement builder in block and
// single-line mode, and the first-keyword test that decides how a statement goes to the server.
// The reader gets a script's bytes in pieces: whatever the pieces (of every size from 1 byte up,
// or breaking the text once before or after each CR, LF, NUL, "/", "*", "!", "S" and quote), it
// must build the statements, take their lines and move the progress exactly as the reader of the
// whole text (tests/support/whole_text_script_reader.h) does.
//
// Input: the bytes of a script file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/run_progress.h"
#include "db/script_reader.h"
#include "db/statement_kinds.h"
#include "fuzz_check.h"
#include "platform/ascii_text.h"
#include "platform/text_list.h"
#include "support/statement_text_sink.h"
#include "support/whole_text_script_reader.h"

namespace zarvic::fuzz {
namespace {

// Collects the statements as the script runner's statement text would hold them (each line
// followed by CR LF), and checks at every call what the reader promises the runner.
class TCollectingSink : public zarvic::testing::TStatementTextSink {
 public:
  TCollectingSink(const std::vector<std::string_view>& lines, const TRunProgress& progress)
      : lines_(lines), progress_(progress) {}

  void Begin() override {
    ZARVIC_FUZZ_CHECK(!open_);
    open_ = true;
    TStatementTextSink::Begin();
    lineCount_ = 0;
  }

  void AddLine(std::string_view line) override {
    ZARVIC_FUZZ_CHECK(open_);
    ZARVIC_FUZZ_CHECK(TrimRightControls(line) == line);
    // The progress names the line being taken, so that a failure is reported where it is.
    ZARVIC_FUZZ_CHECK(progress_.LineIndex() >= 0 &&
                      static_cast<size_t>(progress_.LineIndex()) < lines_.size());
    const std::string_view source = lines_[static_cast<size_t>(progress_.LineIndex())];
    ZARVIC_FUZZ_CHECK(TrimRightControls(source) == line);
    ZARVIC_FUZZ_CHECK(progress_.StatementLine() == line);
    // A statement begins with an SQL line and never takes a directive line in.
    if (lineCount_ == 0) ZARVIC_FUZZ_CHECK(ClassifyLine(source) == TLineClass::kSql);
    ZARVIC_FUZZ_CHECK(ClassifyLine(source) != TLineClass::kDirective);
    TStatementTextSink::AddLine(line);
    ++lineCount_;
  }

  void Execute() override {
    ZARVIC_FUZZ_CHECK(open_ && lineCount_ > 0);
    ZARVIC_FUZZ_CHECK(Text().size() >= 2 && Text().ends_with("\r\n"));
    // A block statement has taken every line up to the next directive line or the end; a
    // single-line statement is the one line the progress still names.
    const size_t at = static_cast<size_t>(progress_.LineIndex());
    if (at < lines_.size() && ClassifyLine(lines_[at]) != TLineClass::kDirective) {
      ZARVIC_FUZZ_CHECK(lineCount_ == 1 &&
                        TrimRightControls(lines_[at]) == progress_.StatementLine());
    }
    open_ = false;
    TStatementTextSink::Execute();
  }

  bool Open() const { return open_; }

 private:
  const std::vector<std::string_view>& lines_;
  const TRunProgress& progress_;
  bool open_ = false;
  size_t lineCount_ = 0;
};

void CheckLines(std::string_view text, const std::vector<std::string_view>& lines) {
  const std::string_view script = text.substr(0, text.find('\0'));
  const char* previousEnd = script.data();
  for (const std::string_view line : lines) {
    ZARVIC_FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
    // Views into the text, in order, never past the first NUL.
    ZARVIC_FUZZ_CHECK(line.data() >= previousEnd &&
                      line.data() + line.size() <= script.data() + script.size());
    previousEnd = line.data() + line.size();

    const TLineClass lineClass = ClassifyLine(line);
    ZARVIC_FUZZ_CHECK(ClassifyLine(std::string(line) + " \t\x01") == lineClass);
    if (lineClass == TLineClass::kDirective) ZARVIC_FUZZ_CHECK(line.starts_with("/*!"));
    if (lineClass == TLineClass::kComment) ZARVIC_FUZZ_CHECK(line.starts_with("/*"));
  }
  // Script lines and settings lines break at the same places.
  const std::vector<std::string_view> textLines = SplitLines(script);
  ZARVIC_FUZZ_CHECK(textLines.size() == lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ZARVIC_FUZZ_CHECK(textLines[i] == lines[i]);
}

// Blanks, comments and letter case in front of the first keyword do not change the decision.
void CheckImmediate(std::string_view statement) {
  const bool immediate = IsImmediateStatement(statement);
  ZARVIC_FUZZ_CHECK(IsImmediateStatement(" \r\n\t/* note */ " + std::string(statement)) ==
                    immediate);
  ZARVIC_FUZZ_CHECK(IsImmediateStatement("-- note\r\n" + std::string(statement)) == immediate);
  ZARVIC_FUZZ_CHECK(IsImmediateStatement(UpperCaseAscii(statement)) == immediate);

  // Whatever follows it, the first keyword decides; a longer word is another keyword.
  const std::string rest = " " + std::string(statement);
  for (const std::string word : {"ALTER", "CREATE", "comment", "Drop", "DECLARE", "RECREATE"}) {
    ZARVIC_FUZZ_CHECK(IsImmediateStatement(word + rest));
    ZARVIC_FUZZ_CHECK(!IsImmediateStatement(word + "_X" + rest));
  }
  ZARVIC_FUZZ_CHECK(IsImmediateStatement("SET /* value */ generator" + rest));
  for (const char* word : {"SELECT", "INSERT", "EXECUTE", "SET TRANSACTION", "COMMIT"}) {
    ZARVIC_FUZZ_CHECK(!IsImmediateStatement(word + rest));
  }
}

using TLineList = std::vector<std::string_view>;

std::vector<std::string> ReadFrom(std::string_view input, const TLineList& lines, int32_t start) {
  TRunProgress progress;
  progress.MoveToLine(start);
  TCollectingSink sink(lines, progress);
  oracle::TPiecewiseText bytes(input, {});
  TScriptLines reader([&bytes](std::span<char> buffer) { return bytes(buffer); });
  ReadScriptStatements(reader, progress, sink);
  ZARVIC_FUZZ_CHECK(!sink.Open());
  ZARVIC_FUZZ_CHECK(progress.LineIndex() == static_cast<int32_t>(lines.size()));
  return sink.Statements();
}

// Every call the reader makes to its sink, with the progress at that moment.
class TEventLog : public TStatementSink {
 public:
  explicit TEventLog(const TRunProgress& progress) : progress_(progress) {}
  void Begin() override { Note("begin", {}); }
  void AddLine(std::string_view line) override { Note("line", line); }
  void Execute() override { Note("execute", {}); }
  std::vector<std::string> events;

 private:
  void Note(std::string_view what, std::string_view line) {
    std::string event(what);
    event += '|';
    event += line;
    event += '|';
    event += progress_.StatementLine();
    event += '|';
    event += std::to_string(progress_.LineIndex());
    events.push_back(std::move(event));
  }
  const TRunProgress& progress_;
};

std::vector<std::string> EventsOfWholeText(const TLineList& lines) {
  TRunProgress progress;
  progress.MoveToLine(0);
  TEventLog log(progress);
  oracle::ReadWholeTextStatements(lines, progress, log);
  log.events.push_back("end|" + std::to_string(progress.LineIndex()));
  return log.events;
}

std::vector<std::string> EventsInPieces(std::string_view input, std::vector<size_t> sizes,
                                        size_t pieceSize) {
  TRunProgress progress;
  progress.MoveToLine(0);
  TEventLog log(progress);
  oracle::TPiecewiseText bytes(input, std::move(sizes));
  TScriptLines reader([&bytes](std::span<char> buffer) { return bytes(buffer); }, pieceSize);
  ReadScriptStatements(reader, progress, log);
  log.events.push_back("end|" + std::to_string(progress.LineIndex()));
  // Nothing after the NUL that ends the text is read, beyond the piece that holds it.
  const size_t nul = input.find('\0');
  if (nul != std::string_view::npos) ZARVIC_FUZZ_CHECK(bytes.Given() <= nul + pieceSize);
  return log.events;
}

// The text broken once at `at`, then in pieces as large as the reader takes.
std::vector<size_t> BreakOnceAt(size_t at) { return {at, SIZE_MAX}; }

void CheckPieces(std::string_view input, const TLineList& lines) {
  const std::vector<std::string> whole = EventsOfWholeText(lines);
  // Pieces of every size from 1 byte to 17, and pieces as large as the reader takes.
  for (size_t size = 1; size <= 17; ++size) {
    ZARVIC_FUZZ_CHECK(EventsInPieces(input, {size}, TScriptLines::kPieceSize) == whole);
  }
  ZARVIC_FUZZ_CHECK(EventsInPieces(input, {}, TScriptLines::kPieceSize) == whole);
  // A reader whose own piece is small, so that lines span many pieces.
  ZARVIC_FUZZ_CHECK(EventsInPieces(input, {}, 5) == whole);
  // One break before and one after each character where a break could matter.
  size_t breaks = 0;
  for (size_t at = 0; at < input.size() && breaks < 64; ++at) {
    if (std::string_view("\r\n\0/*!S'\"", 9).find(input[at]) == std::string_view::npos) {
      continue;
    }
    ++breaks;
    if (at > 0)
      ZARVIC_FUZZ_CHECK(EventsInPieces(input, BreakOnceAt(at), TScriptLines::kPieceSize) == whole);
    ZARVIC_FUZZ_CHECK(EventsInPieces(input, BreakOnceAt(at + 1), TScriptLines::kPieceSize) ==
                      whole);
  }
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  using namespace zarvic::fuzz;
  const std::string_view input = AsText(data, size);
  try {
    const TLineList lines = oracle::CutWholeText(input);
    CheckLines(input, lines);
    CheckPieces(input, lines);

    const std::vector<std::string> statements = ReadFrom(input, lines, 0);
    size_t sqlLines = 0;
    for (const std::string_view line : lines) sqlLines += ClassifyLine(line) == TLineClass::kSql;
    ZARVIC_FUZZ_CHECK(statements.size() <= sqlLines);
    for (const std::string& statement : statements) CheckImmediate(statement);

    // A run resumed in the middle of the file (block mode again) also reads to the end.
    if (!lines.empty()) ReadFrom(input, lines, static_cast<int32_t>(size % lines.size()));

    CheckImmediate(input);
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }
  return 0;
}
