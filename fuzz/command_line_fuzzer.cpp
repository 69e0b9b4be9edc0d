// The command line as an installer hands it over: the text formed from argv, the splitter, the
// option lookups and the whole-text integer reader.
//
// Input: the arguments of one start, argv[0] first, separated by NUL bytes. The same bytes also
// go to the splitter unchanged as a command-line text, and to the integer reader as one text.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_line.h"
#include "fuzz_check.h"
#include "platform/ascii_text.h"
#include "platform/exception.h"
#include "platform/integer_text.h"

namespace zarvic::fuzz {
namespace {

constexpr size_t kMaxCheckedEntries = 32;

std::vector<std::string> CutAtNul(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\0', start);
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// The splitter's promise for any text: a text that yields no entry is refused with
// EStringListError; otherwise every entry holds "=", and its name (the text before the first
// "=") holds no blank and no double quote.
TTextList SplitChecked(const TSwitchSet& switches, std::string_view text) {
  TTextList list;
  try {
    SplitCmdLine(list, switches, text);
  } catch (const EStringListError& error) {
    ZARVIC_FUZZ_CHECK(error.Message() == "List index out of bounds (0)");
    ZARVIC_FUZZ_CHECK(list.empty());
    return list;
  }
  for (const std::string& entry : list) {
    const size_t equals = entry.find('=');
    ZARVIC_FUZZ_CHECK(equals != std::string::npos);
    const std::string_view name = std::string_view(entry).substr(0, equals);
    ZARVIC_FUZZ_CHECK(name.find_first_of(" \"") == std::string_view::npos);
  }
  return list;
}

// The lookups agree with each other and find every name the list holds, in any letter case.
void CheckLookups(const TTextList& list) {
  for (size_t i = 0; i < list.size() && i < kMaxCheckedEntries; ++i) {
    const std::string_view entry = list[i];
    const std::string_view name = entry.substr(0, entry.find('='));
    ZARVIC_FUZZ_CHECK(HasOption(list, name));
    ZARVIC_FUZZ_CHECK(HasOption(list, UpperCaseAscii(name)));
    const std::string value = GetOptionStr(list, name, "");
    // The first entry of that name counts, so a later duplicate never shows through.
    if (i == 0) ZARVIC_FUZZ_CHECK(value == entry.substr(name.size() + 1));
    const auto number = TryStrToInt(value, THexPrefixes::kAlsoBareX);
    ZARVIC_FUZZ_CHECK(GetOptionInt(list, name, 7) == number.value_or(7));
    ZARVIC_FUZZ_CHECK(GetOptionInt(list, name, -7) == number.value_or(-7));
  }
  for (const char* absent : {"ini", "upd", "e", "mod"}) {
    if (HasOption(list, absent)) continue;
    ZARVIC_FUZZ_CHECK(GetOptionStr(list, absent, "default") == "default");
    ZARVIC_FUZZ_CHECK(GetOptionInt(list, absent, 12345) == 12345);
  }
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "-name=value" with a plain name and a value an installer would pass through a shell: not
// empty, no double quote, and not beginning with "-" or "=" (those the splitter reads as a new
// option or skips, by design). Blanks in the value are fine: that is what the quoting is for.
bool IsPlainOption(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const size_t equals = arg.find('=');
  if (equals == std::string_view::npos || equals == 1 || equals + 1 >= arg.size()) return false;
  for (size_t i = 1; i < equals; ++i) {
    if (!IsNameCharacter(arg[i])) return false;
  }
  const std::string_view value = arg.substr(equals + 1);
  return value.find('"') == std::string_view::npos && value[0] != '-' && value[0] != '=';
}

// A program path as a shell hands it over: no double quote, not beginning with "-" or "="
// (which the splitter may read as options of their own). An empty one gives no entry of its
// own and is replaced by the program's name, so it never takes the first option with it.
bool IsPlainProgramPath(std::string_view arg) {
  return arg.empty() || (arg.find('"') == std::string_view::npos && arg[0] != '-' && arg[0] != '=');
}

void CheckArgv(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const std::string text = CommandLineFromArgv(static_cast<int>(argv.size()), argv.data());

  size_t argumentBytes = 0;
  bool anyQuote = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // The program path may be replaced by the program's name (when it gives no entry).
    if (i > 0) argumentBytes += args[i].size();
    anyQuote = anyQuote || args[i].find('"') != std::string::npos;
  }
  // Every argument after the program path goes in whole, one blank apart; quoting only adds.
  ZARVIC_FUZZ_CHECK(text.size() >= argumentBytes + args.size() - 1);
  if (!anyQuote) {
    size_t quotes = 0;
    for (char c : text) quotes += c == '"';
    ZARVIC_FUZZ_CHECK(quotes % 2 == 0);
  }

  const TTextList list = SplitChecked(DefaultSwitchSet(), text);
  CheckLookups(list);

  // What an installer relies on: plain options come out as they went in, blanks and all.
  bool plain = IsPlainProgramPath(args[0]);
  for (size_t i = 1; plain && i < args.size(); ++i) plain = IsPlainOption(args[i]);
  if (!plain) return;
  ZARVIC_FUZZ_CHECK(list.size() == args.size() - 1);
  for (size_t i = 1; i < args.size(); ++i) {
    ZARVIC_FUZZ_CHECK(list[i - 1] == args[i].substr(1));
  }
}

// The value of a whole-text integer as the standard library reads it, for texts that are plain
// decimal or "$"/"0x" hexadecimal after the blanks and the sign; nothing for other texts.
std::optional<std::optional<int32_t>> ReferenceValue(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with("$")) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  const auto isDigit = [base](char c) {
    return (c >= '0' && c <= '9') ||
           (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 15) return std::optional<int32_t>();  // far beyond 32 bits either way
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (base == 16) {
    if (value > 0xFFFFFFFFll) return std::optional<int32_t>();
    uint32_t bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return std::optional<int32_t>(static_cast<int32_t>(bits));
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::optional<int32_t>();
  return std::optional<int32_t>(static_cast<int32_t>(value));
}

void CheckIntegerText(std::string_view text) {
  const auto strict = TryStrToInt(text, THexPrefixes::kDollarOr0x);
  const auto loose = TryStrToInt(text, THexPrefixes::kAlsoBareX);
  if (const auto reference = ReferenceValue(text)) ZARVIC_FUZZ_CHECK(strict == *reference);
  // Option values accept every text the strict reader accepts, with the same value.
  if (strict) ZARVIC_FUZZ_CHECK(loose == strict);
  for (const auto& value : {strict, loose}) {
    if (value) ZARVIC_FUZZ_CHECK(TryStrToInt(std::to_string(*value)) == value);
  }
  try {
    const int32_t value = StrToInt(text);
    ZARVIC_FUZZ_CHECK(strict && *strict == value);
  } catch (const EConvertError& error) {
    ZARVIC_FUZZ_CHECK(!strict);
    ZARVIC_FUZZ_CHECK(error.Message() ==
                      "'" + std::string(text) + "' is not a valid integer value");
  }
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  using namespace zarvic::fuzz;
  const std::string_view input = AsText(data, size);
  try {
    CheckArgv(CutAtNul(input));

    CheckLookups(SplitChecked(DefaultSwitchSet(), input));
    TSwitchSet slashToo = DefaultSwitchSet();
    slashToo.set(static_cast<unsigned char>('/'));
    CheckLookups(SplitChecked(slashToo, input));

    CheckIntegerText(input);
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }
  return 0;
}
