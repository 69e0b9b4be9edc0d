// Packing a script's inserts: which statements qualify, the blocks that hold them, and the order
// in which everything reaches the server. The contract: the blocks and the statements run alone,
// in the order they are sent, hold the script's statements in the script's order, byte for byte,
// each once; every block is within its limits and names each of its statements by its line.
//
// Input: the bytes of a script file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/packed_inserts.h"
#include "db/run_progress.h"
#include "db/script_reader.h"
#include "db/statement_kinds.h"
#include "fuzz_check.h"
#include "platform/ascii_text.h"
#include "support/statement_text_sink.h"

namespace zarvic::fuzz {
namespace {

// The ";" that ends a statement in a block, outside quotes, would end it early: a qualifying
// statement holds none, and no comment that could hide the one after it.
void CheckQualifying(std::string_view statement) {
  ZARVIC_FUZZ_CHECK(statement.size() <= kPackedStatementBytes);
  ZARVIC_FUZZ_CHECK(ExecutionKindOf(statement) == TExecutionKind::kDataChange);
  ZARVIC_FUZZ_CHECK(statement.ends_with("\r\n"));
  char quote = 0;
  std::string strings;  // the text inside single quotes
  for (size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;  // a doubled quote closes and opens again
      } else if (quote == '\'') {
        strings += c;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      strings += ' ';
      continue;
    }
    ZARVIC_FUZZ_CHECK(c != ';' && c != ':' && c != '?');
    ZARVIC_FUZZ_CHECK(statement.substr(i, 2) != "--" && statement.substr(i, 2) != "/*");
    ZARVIC_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  }
  ZARVIC_FUZZ_CHECK(quote == 0);
  // No string names a moment relative to when it is read.
  const std::string upper = UpperCaseAscii(strings);
  for (const char* word : {"NOW", "TODAY", "TOMORROW", "YESTERDAY"}) {
    ZARVIC_FUZZ_CHECK(upper.find(word) == std::string::npos);
  }
}

void CheckBlock(const TInsertBlock& block, std::vector<std::string>& sent) {
  ZARVIC_FUZZ_CHECK(!block.Empty() && block.Count() <= kBlockStatements);
  const std::string text = block.Text();
  ZARVIC_FUZZ_CHECK(text.size() <= kBlockBytes);
  // Cut the text back into its statements at the lines the block names for them.
  std::string_view rest(text);
  ZARVIC_FUZZ_CHECK(rest.starts_with("EXECUTE BLOCK AS\r\nBEGIN\r\n"));
  rest.remove_prefix(25);
  int64_t line = 3;
  for (size_t i = 0; i < block.Count(); ++i) {
    ZARVIC_FUZZ_CHECK(block.StatementAtLine(line) == std::optional<size_t>(i));
    const std::string_view statement = block.Statement(i);
    ZARVIC_FUZZ_CHECK(rest.starts_with(statement));
    rest.remove_prefix(statement.size());
    ZARVIC_FUZZ_CHECK(rest.starts_with(";\r\n"));
    rest.remove_prefix(3);
    for (char c : statement) line += c == '\n' ? 1 : 0;
    ++line;
    CheckQualifying(statement);
    sent.emplace_back(statement);
  }
  ZARVIC_FUZZ_CHECK(rest == "END");
  ZARVIC_FUZZ_CHECK(!block.StatementAtLine(line).has_value());
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  using namespace zarvic::fuzz;
  const std::string_view input = AsText(data, size);
  try {
    size_t given = 0;
    TScriptLines lines([&](std::span<char> buffer) {
      const size_t piece = std::min(buffer.size(), input.size() - given);
      std::copy_n(input.data() + given, piece, buffer.data());
      given += piece;
      return piece;
    });
    TRunProgress progress;
    progress.MoveToLine(0);
    // The statements as the script runner builds them.
    zarvic::testing::TStatementTextSink list;
    ReadScriptStatements(lines, progress, list);

    std::vector<std::string> sent;
    TInsertRuns runs([&sent](const TInsertBlock& block) { CheckBlock(block, sent); }, true);
    for (const std::string& statement : list.Statements()) {
      if (!runs.Take(statement)) sent.push_back(statement);
    }
    runs.SendWaiting();
    ZARVIC_FUZZ_CHECK(sent == list.Statements());

    // The input itself as one statement: the decision never throws, and a qualifying statement
    // keeps qualifying with blanks around it.
    std::string whole(input);
    whole += "\r\n";
    if (IsPackableInsert(whole)) {
      CheckQualifying(whole);
      if (whole.size() + 4 <= kPackedStatementBytes) {
        ZARVIC_FUZZ_CHECK(IsPackableInsert(" \t" + whole + "\r\n"));
      }
    }
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }
  return 0;
}
