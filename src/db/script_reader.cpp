#include "db/script_reader.h"

#include "platform/ascii_text.h"
#include "platform/text_list.h"

namespace zarvic {

TScriptLines CutScriptLines(std::string_view text) {
  return SplitLines(text.substr(0, text.find('\0')));
}

TLineClass ClassifyLine(std::string_view line) {
  if (TrimRightControls(line).empty()) return TLineClass::kBlank;
  if (line.starts_with("/*!")) return TLineClass::kDirective;
  if (line.starts_with("/*")) return TLineClass::kComment;
  return TLineClass::kSql;
}

void ReadScriptStatements(const TScriptLines& lines, TRunProgress& progress, TStatementSink& sink) {
  const auto count = static_cast<int32_t>(lines.size());
  bool singleLineMode = false;
  int32_t index = progress.LineIndex();
  // The progress follows the reader line by line, so that a failing statement is reported where
  // the reader stands.
  const auto moveTo = [&](int32_t next) {
    index = next;
    progress.MoveToLine(index);
  };
  while (index < count) {
    const std::string_view line = lines[static_cast<size_t>(index)];
    const TLineClass lineClass = ClassifyLine(line);
    if (lineClass != TLineClass::kSql) {
      if (lineClass == TLineClass::kDirective) singleLineMode = line.starts_with("/*!S");
      moveTo(index + 1);
      continue;
    }
    sink.Begin();
    if (singleLineMode) {
      const std::string_view trimmed = TrimRightControls(line);
      progress.TakeStatementLine(trimmed);
      sink.AddLine(trimmed);
      sink.Execute();
      moveTo(index + 1);
      continue;
    }
    do {
      const std::string_view trimmed = TrimRightControls(lines[static_cast<size_t>(index)]);
      progress.TakeStatementLine(trimmed);
      sink.AddLine(trimmed);
      moveTo(index + 1);
    } while (index < count &&
             ClassifyLine(lines[static_cast<size_t>(index)]) != TLineClass::kDirective);
    sink.Execute();
  }
}

}  // namespace zarvic
