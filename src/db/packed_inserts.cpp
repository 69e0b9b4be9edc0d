#include "db/packed_inserts.h"

#include <stdexcept>
#include <utility>

#include "db/statement_kinds.h"
#include "platform/ascii_text.h"

namespace zarvic {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameCharacter(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '$'; }

// Reads the statement's tokens from the front; every reader returns false when the text there is
// not what it reads, and then the statement does not qualify.
class TInsertScanner {
 public:
  explicit TInsertScanner(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }
  bool Symbol(char symbol) {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != symbol) return false;
    ++pos_;
    return true;
  }
  bool Keyword(std::string_view word) {
    SkipBlanks();
    const size_t start = pos_;
    if (!Word() || !SameTextAscii(text_.substr(start, pos_ - start), word)) {
      pos_ = start;
      return false;
    }
    return true;
  }
  // A table or column name: a plain one, or double-quoted with "" for a quote inside.
  bool Name() {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '"') return Quoted('"', false);
    return Word();
  }
  // (name, name, ...)
  bool NameList() {
    if (!Symbol('(')) return false;
    do {
      if (!Name()) return false;
    } while (Symbol(','));
    return Symbol(')');
  }
  // (literal, literal, ...)
  bool ValueList() {
    if (!Symbol('(')) return false;
    do {
      if (!Literal()) return false;
    } while (Symbol(','));
    return Symbol(')');
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  bool Word() {
    if (pos_ >= text_.size() || !IsLetter(text_[pos_])) return false;
    while (pos_ < text_.size() && IsNameCharacter(text_[pos_])) ++pos_;
    return true;
  }
  // A text between `quote`s, the quote doubled inside it. A string (`isString`) may not name a
  // moment relative to when it is read.
  bool Quoted(char quote, bool isString) {
    const size_t start = ++pos_;
    for (;;) {
      const size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return false;
      pos_ = end + 1;
      if (pos_ < text_.size() && text_[pos_] == quote) {
        ++pos_;
        continue;
      }
      if (!isString) return end > start;
      const std::string content = UpperCaseAscii(text_.substr(start, end - start));
      for (const char* word : {"NOW", "TODAY", "TOMORROW", "YESTERDAY"}) {
        if (content.find(word) != std::string::npos) return false;
      }
      return true;
    }
  }
  bool String() {
    SkipBlanks();
    return pos_ < text_.size() && text_[pos_] == '\'' && Quoted('\'', true);
  }
  // Digits with an optional fraction and exponent: 12, 12.5, .5, 1E3, 1.5e-3.
  bool Number() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    const std::string_view mantissa = text_.substr(start, pos_ - start);
    if (mantissa.empty() || mantissa == ".") return false;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return false;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    // A number runs into no name: "1X" is not a literal.
    return pos_ >= text_.size() || !IsNameCharacter(text_[pos_]);
  }
  bool Literal() {
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '\'') return String();
    if (c == '-' || c == '+') {
      ++pos_;
      SkipBlanks();
      return Number();
    }
    if (IsDigit(c) || c == '.') return Number();
    if (c == '_') {
      // A character set introducer: _NAME 'text'.
      ++pos_;
      return Word() && String();
    }
    if ((c == 'X' || c == 'x') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
      ++pos_;
      return String();
    }
    for (const char* word : {"NULL", "TRUE", "FALSE"}) {
      if (Keyword(word)) return true;
    }
    for (const char* word : {"DATE", "TIME", "TIMESTAMP"}) {
      if (Keyword(word)) return String();
    }
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// The block's text around its statements: two lines before the first (which begins line 3), a
// line ";" after each, and the last line.
constexpr std::string_view kBlockHead = "EXECUTE BLOCK AS\r\nBEGIN\r\n";
constexpr int64_t kFirstStatementLine = 3;
constexpr std::string_view kStatementEnd = ";\r\n";
constexpr std::string_view kBlockEnd = "END";

int64_t LineCount(std::string_view text) {
  int64_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

}  // namespace

bool IsPackableInsert(std::string_view statement) {
  if (statement.size() > kPackedStatementBytes) return false;
  // Run alone, such a statement goes to the server at once (no parameter marker, no RETURNING,
  // wherever they stand); a packed one must be one of those.
  if (ExecutionKindOf(statement) != TExecutionKind::kDataChange) return false;
  // The reader adds CR LF after every line; a line of its own holds the ";" that ends it in a
  // block.
  if (!statement.ends_with("\r\n")) return false;
  TInsertScanner scanner(statement);
  if (!scanner.Keyword("INSERT") || !scanner.Keyword("INTO") || !scanner.Name()) return false;
  if (!scanner.Keyword("VALUES")) {
    if (!scanner.NameList() || !scanner.Keyword("VALUES")) return false;
  }
  return scanner.ValueList() && scanner.AtEnd();
}

bool TInsertBlock::Fits(std::string_view statement) const {
  // Each statement takes its own text and the line ";" after it.
  const size_t bytes = kBlockHead.size() + statements_.size() +
                       kStatementEnd.size() * starts_.size() + statement.size() +
                       kStatementEnd.size() + kBlockEnd.size();
  return starts_.size() < kBlockStatements && bytes <= kBlockBytes;
}

void TInsertBlock::Add(std::string_view statement) {
  if (!Fits(statement)) throw std::logic_error("A statement added to a full block.");
  starts_.push_back({statements_.size(), statement.size(), nextLine_});
  statements_ += statement;
  nextLine_ += LineCount(statement) + 1;
}

void TInsertBlock::Clear() {
  statements_.clear();
  starts_.clear();
  nextLine_ = kFirstStatementLine;
}

std::string_view TInsertBlock::Statement(size_t index) const {
  const TStart& start = starts_.at(index);
  return std::string_view(statements_).substr(start.offset, start.length);
}

std::string TInsertBlock::Text() const {
  std::string text(kBlockHead);
  text.reserve(text.size() + statements_.size() + kStatementEnd.size() * starts_.size() +
               kBlockEnd.size());
  for (size_t i = 0; i < starts_.size(); ++i) {
    text += Statement(i);
    text += kStatementEnd;
  }
  text += kBlockEnd;
  return text;
}

std::optional<size_t> TInsertBlock::StatementAtLine(int64_t line) const {
  for (size_t i = 0; i < starts_.size(); ++i) {
    if (starts_[i].line == line) return i;
  }
  return std::nullopt;
}

bool TInsertRuns::Take(std::string_view statement) {
  if (!packs_ || !IsPackableInsert(statement)) {
    SendWaiting();
    return false;
  }
  if (!block_.Fits(statement)) SendWaiting();
  block_.Add(statement);
  return true;
}

void TInsertRuns::SendWaiting() {
  if (block_.Empty()) return;
  // Cleared even when sending fails: nothing is sent twice.
  struct TClearAfter {
    TInsertBlock& block;
    ~TClearAfter() { block.Clear(); }
  } clearAfter{block_};
  send_(block_);
}

}  // namespace zarvic
