/*
 * Turns a stream of bytes into lines and the lines into statements for a sink. TScriptLines
 * refills one buffer piece by piece and yields a line at each Advance; ReadScriptStatements
 * classifies that line, passes SQL on through Begin, AddLine and Execute, and moves the shared
 * progress along with the reader. A line is a view that the next Advance invalidates, so it is
 * used up before the reader moves.
 */
#include "db/script_reader.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/ascii_text.h"

namespace zarvic {

TScriptLines::TScriptLines(TScriptBytes read, size_t pieceSize)
    : read_(std::move(read)), piece_(std::max<size_t>(pieceSize, 1)) {}

bool TScriptLines::Fill() {
  begin_ = 0;
  end_ = read_(std::span<char>(piece_));
  return end_ > 0;
}

bool TScriptLines::Advance() {
  if (ended_) return false;
  spanning_.clear();
  for (;;) {
    if (begin_ == end_ && !Fill()) {
      ended_ = true;
      // A last line without a line end.
      line_ = spanning_;
      return !spanning_.empty();
    }
    // The flag outlives a refill, so a CR ending one piece and an LF opening the next count as one
    // line end. The loop restarts after the LF because it may have been the piece's last byte.
    if (afterCr_) {
      afterCr_ = false;
      if (piece_[begin_] == '\n') {
        ++begin_;
        continue;
      }
    }
    const std::string_view rest(&piece_[begin_], end_ - begin_);
    const auto lineEndAt = std::find_if(rest.begin(), rest.end(),
                                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    if (lineEndAt == rest.end()) {
      // Saved before Fill overwrites the piece: "ab" and then "c\n" yield "abc".
      spanning_.append(rest);
      begin_ = end_;
      continue;
    }
    const auto stop = static_cast<size_t>(lineEndAt - rest.begin());
    const char lineEnd = *lineEndAt;
    const std::string_view part = rest.substr(0, stop);
    begin_ += stop + 1;
    if (!spanning_.empty()) {
      spanning_.append(part);
      line_ = spanning_;
    } else {
      line_ = part;
    }
    if (lineEnd == '\0') {
      // The text ends here; what stood before the NUL on its line is the last line.
      ended_ = true;
      return !line_.empty();
    }
    afterCr_ = lineEnd == '\r';
    return true;
  }
}

TLineClass ClassifyLine(std::string_view line) {
  if (TrimRightControls(line).empty()) return TLineClass::kBlank;
  if (line.starts_with("/*!")) return TLineClass::kDirective;
  if (line.starts_with("/*")) return TLineClass::kComment;
  return TLineClass::kSql;
}

void ReadScriptStatements(TScriptLines& lines, TRunProgress& progress, TStatementSink& sink) {
  int32_t index = progress.LineIndex();
  // The lines before the start are passed over; a start past the end reads nothing.
  for (int32_t skipped = 0; skipped < index; ++skipped) {
    if (!lines.Advance()) return;
  }
  bool singleLineMode = false;
  // The progress follows the reader line by line, so that a failing statement is reported where
  // the reader stands.
  const auto moveTo = [&](int32_t next) {
    index = next;
    progress.MoveToLine(index);
  };
  bool more = lines.Advance();
  while (more) {
    const std::string_view line = lines.Line();
    const TLineClass lineClass = ClassifyLine(line);
    if (lineClass != TLineClass::kSql) {
      if (lineClass == TLineClass::kDirective) singleLineMode = line.starts_with("/*!S");
      moveTo(index + 1);
      more = lines.Advance();
      continue;
    }
    sink.Begin();
    if (singleLineMode) {
      const std::string_view trimmed = TrimRightControls(line);
      progress.TakeStatementLine(trimmed);
      sink.AddLine(trimmed);
      // Runs before the index moves, so a failure is reported at the statement's own line.
      sink.Execute();
      moveTo(index + 1);
      more = lines.Advance();
      continue;
    }
    // Only a directive ends the block; blank and comment lines inside it go to the sink as part of
    // the statement.
    do {
      const std::string_view trimmed = TrimRightControls(lines.Line());
      progress.TakeStatementLine(trimmed);
      sink.AddLine(trimmed);
      moveTo(index + 1);
      more = lines.Advance();
    } while (more && ClassifyLine(lines.Line()) != TLineClass::kDirective);
    sink.Execute();
  }
}

}  // namespace zarvic
