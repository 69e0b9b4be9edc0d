// The script reader as it was when a script was read whole: the text cut into lines at once
// (SplitLines, up to the first NUL), then the statements built from the list of lines. Kept as
// the oracle that the reader of pieces (db/script_reader.h) must equal, whatever the pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "db/run_progress.h"
#include "db/script_reader.h"
#include "platform/ascii_text.h"
#include "platform/text_list.h"

namespace zarvic::oracle {

inline std::vector<std::string_view> CutWholeText(std::string_view text) {
  return SplitLines(text.substr(0, text.find('\0')));
}

inline void ReadWholeTextStatements(const std::vector<std::string_view>& lines,
                                    TRunProgress& progress, TStatementSink& sink) {
  const auto count = static_cast<int32_t>(lines.size());
  bool singleLineMode = false;
  int32_t index = progress.LineIndex();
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

// Bytes from a text in memory, in pieces whose sizes follow `sizes` in turn (each at least 1,
// at most the buffer's size); the last size repeats. Counts the bytes handed out.
class TPiecewiseText {
 public:
  TPiecewiseText(std::string_view text, std::vector<size_t> sizes)
      : text_(text), sizes_(std::move(sizes)) {}
  size_t operator()(std::span<char> buffer) {
    size_t size = sizes_.empty() ? buffer.size() : sizes_[std::min(turn_, sizes_.size() - 1)];
    ++turn_;
    size = std::min({std::max<size_t>(size, 1), buffer.size(), text_.size() - given_});
    std::copy_n(text_.data() + given_, size, buffer.data());
    given_ += size;
    return size;
  }
  size_t Given() const { return given_; }

 private:
  std::string_view text_;
  std::vector<size_t> sizes_;
  size_t turn_ = 0;
  size_t given_ = 0;
};

}  // namespace zarvic::oracle
