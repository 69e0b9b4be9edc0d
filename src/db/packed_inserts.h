// Packing plain inserts of a script together: which statements may run inside one EXECUTE BLOCK
// with the same outcome as one by one, and the block that holds a run of them. Pure text work.
//
// A statement qualifies when it is, and holds nothing but, INSERT INTO <table> [(<columns>)]
// VALUES (<literals>): names plain or double-quoted, values that are numbers (with a sign),
// quoted strings (with a character set introducer, or as X'..'), NULL, TRUE, FALSE, or
// DATE/TIME/TIMESTAMP '...'. No comment, no parameter marker, no RETURNING, no semicolon, no
// expression, no context variable; no string that a date could be read from relative to the
// moment it runs ('NOW', 'TODAY', 'TOMORROW', 'YESTERDAY', in any letter case, anywhere in a
// string); at most kPackedStatementBytes long. Inside a PSQL block such a statement is compiled
// and run as the server runs it alone: it reads no variable and nothing fixed per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvic {

// A statement longer than this runs alone: it gains nothing from packing.
inline constexpr size_t kPackedStatementBytes = 16 * 1024;
// A block holds at most this many statements: each takes one of the 256 contexts the server
// allows in one request.
inline constexpr size_t kBlockStatements = 200;
// A block's text stays within 16 KB. Larger blocks run (1 MB on 3.0 and 4.0), but from about
// 32 KB on the server takes longer per byte: inserts of 900-character strings took 2.3 s per
// 56,000 rows in blocks of 16 KB and 3.9 s in blocks of 60 KB, on Firebird 3.0.11 and 4.0.5
// alike, while rows of a few bytes reach 200 statements below 16 KB and run as fast.
inline constexpr size_t kBlockBytes = 16 * 1024;

// Whether `statement` (a statement as the script reader builds it: its lines, each followed by
// CR LF) qualifies as above.
bool IsPackableInsert(std::string_view statement);

// One EXECUTE BLOCK holding a run of qualifying statements, each as it is, in the order added:
// "EXECUTE BLOCK AS", "BEGIN", then each statement's own text followed by a line ";", then "END",
// the lines joined with CR LF.
class TInsertBlock {
 public:
  // Whether `statement` still fits beside those the block holds (count and bytes).
  bool Fits(std::string_view statement) const;
  // Adds `statement` as the block's next one. Refused (std::logic_error) when it does not fit.
  void Add(std::string_view statement);
  void Clear();
  size_t Count() const { return starts_.size(); }
  bool Empty() const { return starts_.empty(); }
  // The statement at `index`, as it was added.
  std::string_view Statement(size_t index) const;
  // The whole text of the block.
  std::string Text() const;
  // The statement whose first line is line `line` (1-based) of Text(), or nothing.
  std::optional<size_t> StatementAtLine(int64_t line) const;

 private:
  struct TStart {
    size_t offset;  // in statements_
    size_t length;
    int64_t line;  // of Text()
  };
  std::string statements_;
  std::vector<TStart> starts_;
  int64_t nextLine_ = 3;  // of the next statement added
};

// The order a script's statements go to the server in: a packable statement waits in the block
// (the block sent first when it is full); before any other statement runs, the block is sent.
// The statements therefore reach the server in the script's order, each once.
class TInsertRuns {
 public:
  // Sends a block of one or more statements; the block is cleared after it returns.
  using TSendBlock = std::function<void(const TInsertBlock&)>;
  TInsertRuns(TSendBlock send, bool packs) : send_(std::move(send)), packs_(packs) {}

  // Takes the next statement: true when it waits in the block; false when the caller runs it
  // alone, now that the block before it has been sent.
  bool Take(std::string_view statement);
  // Sends the statements that wait (at the end of the script).
  void SendWaiting();

 private:
  TSendBlock send_;
  const bool packs_;
  TInsertBlock block_;
};

}  // namespace zarvic
