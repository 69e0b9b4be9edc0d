#include "config/command_line.h"

#include "platform/ascii_text.h"
#include "platform/exception.h"
#include "platform/integer_text.h"

namespace zarvic {

TSwitchSet DefaultSwitchSet() {
  TSwitchSet set;
  set.set(static_cast<unsigned char>('-'));
  return set;
}

namespace {

void AppendArgument(std::string& text, std::string_view arg, bool isProgram) {
  text += ' ';
  if (arg.empty()) {
    text += "\"\"";
    return;
  }
  if (arg.find(' ') == std::string_view::npos || arg.find('"') != std::string_view::npos) {
    text += arg;
    return;
  }
  size_t equals = arg.find('=');
  if (!isProgram && arg.front() == '-' && equals < arg.find(' ')) {
    text += arg.substr(0, equals + 1);
    text += '"';
    text += arg.substr(equals + 1);
    text += '"';
    return;
  }
  text += '"';
  text += arg;
  text += '"';
}

}  // namespace

std::string CommandLineFromArgv(int argc, const char* const* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) AppendArgument(text, argv[i] ? argv[i] : "", i == 0);
  // Each piece was preceded by one space; the text starts with the program path itself.
  if (!text.empty()) text.erase(0, 1);
  // The splitter drops the first entry as the program path. A program path that gives no entry
  // of its own (empty, or "=") would make it drop the caller's first option instead, and a run
  // would silently do less than asked; such a path is replaced by the program's name.
  if (argc > 0) {
    std::string programPiece;
    AppendArgument(programPiece, argv[0] ? argv[0] : "", true);
    TTextList entries;
    SplitCmdLine(entries, DefaultSwitchSet(), "x" + programPiece);  // "x" stands for a path
    if (entries.empty()) text.replace(0, programPiece.size() - 1, "zarvic");
  }
  return text;
}

namespace {

// The splitter's state for one call.
class TSplitter {
 public:
  TSplitter(TTextList& list, const TSwitchSet& switches) : list_(list), switches_(switches) {}

  void Run(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      pos =
          token_ == TToken::kNone ? StepBetweenTokens(text[pos], pos) : StepInToken(text[pos], pos);
    }
    Emit();
  }

 private:
  // Where the splitter stands: between tokens, or in one that a blank or a quote ends.
  enum class TToken { kNone, kBare, kQuoted };

  bool IsSwitch(char c) const { return switches_.test(static_cast<unsigned char>(c)); }

  // Between tokens: blanks are passed over; a quote opens a quoted value, a switch character a
  // token that begins with a name, and "=" ends a name; any other character begins a bare value
  // and is read again inside it. Gives the position of the next character to read.
  size_t StepBetweenTokens(char c, size_t pos) {
    if (c == ' ') return pos + 1;
    if (c == '"') {
      collectingName_ = false;
      token_ = TToken::kQuoted;
      return pos + 1;
    }
    if (IsSwitch(c)) {
      if (!collectingName_) Emit();
      collectingName_ = true;
      token_ = TToken::kBare;
      return pos + 1;
    }
    collectingName_ = false;
    if (c == '=') return pos + 1;
    token_ = TToken::kBare;
    return pos;
  }

  // Inside a token: its closing character ends a name (the value follows) or the entry; a switch
  // character other than "-" in a bare token ends the entry; "=" or a quote ends a name (the
  // quote is read again, to open the value); anything else is text of the name or the value.
  size_t StepInToken(char c, size_t pos) {
    const char closer = token_ == TToken::kQuoted ? '"' : ' ';
    if (c == closer) {
      if (collectingName_) {
        collectingName_ = false;
      } else {
        Emit();
      }
      token_ = TToken::kNone;
      return pos + 1;
    }
    if (token_ == TToken::kBare && IsSwitch(c) && c != '-') {
      Emit();
      return pos + 1;
    }
    if (collectingName_ && (c == '=' || c == '"')) {
      collectingName_ = false;
      token_ = TToken::kNone;
      return c == '=' ? pos + 1 : pos;
    }
    (collectingName_ ? name_ : value_) += c;
    return pos + 1;
  }

  void Emit() {
    if (!name_.empty() && value_.empty() && (name_.back() == '+' || name_.back() == '-')) {
      value_.assign(1, name_.back());
      name_.pop_back();
    }
    if (!name_.empty() || !value_.empty()) {
      list_.push_back(name_ + "=" + value_);
      name_.clear();
      value_.clear();
    }
    collectingName_ = true;
  }

  TTextList& list_;
  const TSwitchSet& switches_;
  std::string name_;
  std::string value_;
  bool collectingName_ = true;
  TToken token_ = TToken::kNone;
};

// The index of the first entry whose name part matches, or -1.
ptrdiff_t FindOption(const TTextList& list, std::string_view name) {
  for (size_t i = 0; i < list.size(); ++i) {
    std::string_view entry = list[i];
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    if (SameTextAscii(entry.substr(0, equals), name)) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace

void SplitCmdLine(TTextList& list, const TSwitchSet& switches, std::string_view commandLine) {
  TSplitter(list, switches).Run(commandLine);
  if (list.empty()) throw EStringListError("List index out of bounds (0)");
  list.erase(list.begin());
}

bool HasOption(const TTextList& list, std::string_view name) { return FindOption(list, name) >= 0; }

std::string GetOptionStr(const TTextList& list, std::string_view name,
                         std::string_view defaultValue) {
  ptrdiff_t index = FindOption(list, name);
  if (index < 0) return std::string(defaultValue);
  const std::string& entry = list[static_cast<size_t>(index)];
  return entry.substr(entry.find('=') + 1);
}

int32_t GetOptionInt(const TTextList& list, std::string_view name, int32_t defaultValue) {
  ptrdiff_t index = FindOption(list, name);
  if (index < 0) return defaultValue;
  const std::string& entry = list[static_cast<size_t>(index)];
  return TryStrToInt(std::string_view(entry).substr(entry.find('=') + 1), THexPrefixes::kAlsoBareX)
      .value_or(defaultValue);
}

}  // namespace zarvic
