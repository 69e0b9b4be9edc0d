// Cutting a script into statements: lines, their classes, block and single-line modes. The
// script's bytes come in pieces, so that only the piece being cut, the line that spans pieces
// and the statement being built are in memory, whatever the script's size. Pure text work,
// apart from where the bytes come from and the sink that receives each statement.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/run_progress.h"

namespace zarvic {

// Where a script's bytes come from: fills the buffer with the next bytes and returns how many,
// 0 at the end (a failed read raises).
using TScriptBytes = std::function<size_t(std::span<char> buffer)>;

// A script's lines as its bytes come: cut at CR LF, lone CR and lone LF, as SplitLines cuts a
// whole text (a line break at the very end adds no empty line), whatever the pieces the bytes
// come in; a NUL byte ends the text, and nothing after it is read.
class TScriptLines {
 public:
  static constexpr size_t kPieceSize = size_t{1} << 16;

  explicit TScriptLines(TScriptBytes read, size_t pieceSize = kPieceSize);

  // Moves to the next line; false at the end of the text.
  bool Advance();
  // The line moved to last, without its line end; valid until the next Advance.
  std::string_view Line() const { return line_; }

 private:
  // Reads the next piece; false at the end of the bytes.
  bool Fill();

  TScriptBytes read_;
  std::vector<char> piece_;
  // The part of the piece not cut yet.
  size_t begin_ = 0;
  size_t end_ = 0;
  // The beginning of a line that spans pieces (never an empty part: a piece is cut only where
  // bytes remain).
  std::string spanning_;
  std::string_view line_;
  // The last line ended with a CR: an LF that comes next belongs to it.
  bool afterCr_ = false;
  bool ended_ = false;
};

enum class TLineClass { kBlank, kDirective, kComment, kSql };

// Decided by the line's first characters as they stand (column 1, letter case counts): blank
// when only characters of codes 0 to 32 are in it, directive when it begins with "/*!",
// comment when it begins with "/*", and SQL otherwise.
TLineClass ClassifyLine(std::string_view line);

// Receives the statements as the reader builds them.
class TStatementSink {
 public:
  virtual ~TStatementSink() = default;
  // A new statement begins: close the previous one and clear the text.
  virtual void Begin() = 0;
  // The next line of the statement, right-trimmed.
  virtual void AddLine(std::string_view line) = 0;
  // The statement is complete: run it.
  virtual void Execute() = 0;
};

// Walks the lines from the progress line index on (the lines before it are read and passed
// over): a block statement runs from an SQL line to the next directive line or the end; in
// single-line mode ("/*!S") every SQL line is one statement. Keeps the run progress statement
// line and line index current at every moment, so that a failure raised by the sink is reported
// where it happened. A block statement is complete when the reader stands at the line after it.
void ReadScriptStatements(TScriptLines& lines, TRunProgress& progress, TStatementSink& sink);

}  // namespace zarvic
