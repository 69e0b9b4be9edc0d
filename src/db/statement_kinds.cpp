#include "db/statement_kinds.h"

#include <string>

#include "platform/ascii_text.h"

namespace zarvic {

namespace {

bool IsWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// Skips blanks and comments from `pos`, then returns the word there (empty when none).
std::string_view NextKeyword(std::string_view text, size_t& pos) {
  for (;;) {
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= 32) ++pos;
    if (text.substr(pos, 2) == "/*") {
      size_t end = text.find("*/", pos + 2);
      pos = end == std::string_view::npos ? text.size() : end + 2;
    } else if (text.substr(pos, 2) == "--") {
      size_t end = text.find_first_of("\r\n", pos);
      pos = end == std::string_view::npos ? text.size() : end;
    } else {
      break;
    }
  }
  size_t start = pos;
  while (pos < text.size() && IsWordCharacter(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

}  // namespace

TExecutionKind ExecutionKindOf(std::string_view text) {
  size_t pos = 0;
  const std::string_view keyword = NextKeyword(text, pos);
  for (const char* word : {"ALTER", "CREATE", "COMMENT", "DROP", "DECLARE", "RECREATE"}) {
    if (SameTextAscii(keyword, word)) return TExecutionKind::kDefinition;
  }
  if (SameTextAscii(keyword, "SET")) {
    return SameTextAscii(NextKeyword(text, pos), "GENERATOR") ? TExecutionKind::kDefinition
                                                              : TExecutionKind::kPrepared;
  }
  for (const char* word : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
    if (!SameTextAscii(keyword, word)) continue;
    // A parameter marker or a RETURNING clause changes how the statement must be executed; such
    // texts, anywhere in them, take the prepared way.
    if (text.find('?') != std::string_view::npos) return TExecutionKind::kPrepared;
    if (UpperCaseAscii(text).find("RETURNING") != std::string::npos) {
      return TExecutionKind::kPrepared;
    }
    return TExecutionKind::kDataChange;
  }
  return TExecutionKind::kPrepared;
}

bool IsImmediateStatement(std::string_view text) {
  return ExecutionKindOf(text) == TExecutionKind::kDefinition;
}

}  // namespace zarvic
