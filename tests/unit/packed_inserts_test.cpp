/*
 * Checks how single INSERT statements are gathered into EXECUTE BLOCK texts, so that many reach
 * the server in one call. A strict test decides which statements may be packed; those wait in a
 * block, and any other statement first sends what is waiting, which keeps the order of the script.
 * A block is limited in statements and in bytes, and it remembers the line on which each statement
 * begins. When the server reports a failure inside a block, the block's line is cut out of the
 * status vector, and that line leads back to the statement.
 */
#include "db/packed_inserts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/fib_errors.h"

namespace zarvic {
namespace {

// One statement and whether it may wait in a block. Refusing costs only speed, since a refused
// statement runs alone.
struct TPackCase {
  const char* statement;  // one line; the reader's CR LF is added
  bool packable;
};

TEST(PackedInsertsTest, WhichStatementsQualify) {
  // The check works on the text and leans towards refusal. The words returning and now are refused
  // even inside a literal, so 'Knowledge' fails because it contains "now". A literal may hold
  // semicolons and comment marks, but not the one with a colon and a question mark. Numbers take
  // one sign at most: -1 passes and - -1 does not. Calls, expressions and context variables are
  // refused, as are control characters used as blanks.
  const TPackCase cases[] = {
      {"INSERT INTO T (ID, S) VALUES (1, 'a')", true},
      {"insert into t values (1)", true},
      {"INSERT INTO T(ID,S)VALUES(-1,'it''s')", true},
      {"  INSERT INTO \"My \"\"T\"\"\" (\"Id\") VALUES (+1.5E-3)", true},
      {"INSERT INTO T VALUES (.5, 12., 1e3, NULL, TRUE, false)", true},
      {"INSERT INTO T VALUES (_UTF8 'x', _WIN1250'y', X'00ff', x'')", true},
      {"INSERT INTO T VALUES (DATE '2026-01-02', TIME '10:11', TIMESTAMP '2026-01-02 10:11')",
       true},
      {"INSERT INTO T VALUES ('semi; colon -- not a comment /* nor this */ : ?')", false},
      {"INSERT INTO T VALUES ('semi; colon -- not a comment /* nor this */')", true},
      {"INSERT INTO T$1 VALUES ('\xE8\xA0')", true},
      // Not plain inserts of literals.
      {"INSERT INTO T VALUES (1) RETURNING ID", false},
      {"INSERT INTO T VALUES ('returning')", false},
      {"INSERT INTO T VALUES (?)", false},
      {"INSERT INTO T VALUES (:X)", false},
      {"INSERT INTO T VALUES (1);", false},
      {"INSERT INTO T VALUES (1) -- note", false},
      {"INSERT INTO T /* note */ VALUES (1)", false},
      {"INSERT INTO T VALUES (1 + 1)", false},
      {"INSERT INTO T VALUES (- -1)", false},
      {"INSERT INTO T VALUES (--1\r\n)", false},
      {"INSERT INTO T VALUES (1X)", false},
      {"INSERT INTO T VALUES (0x1F)", false},
      {"INSERT INTO T VALUES (1e)", false},
      {"INSERT INTO T VALUES (.)", false},
      {"INSERT INTO T VALUES ()", false},
      {"INSERT INTO T VALUES (1,)", false},
      {"INSERT INTO T VALUES (1), (2)", false},
      {"INSERT INTO T VALUES (1) X", false},
      {"INSERT INTO T VALUES ('open)", false},
      {"INSERT INTO T () VALUES (1)", false},
      {"INSERT INTO \"\" VALUES (1)", false},
      {"INSERT INTO \"T VALUES (1)", false},
      {"INSERT INTO T (A) SELECT 1 FROM RDB$DATABASE", false},
      {"INSERT INTO T DEFAULT VALUES", false},
      {"INSERT INTO T VALUES (GEN_ID(G, 1))", false},
      {"INSERT INTO T VALUES (NEXT VALUE FOR G)", false},
      {"INSERT INTO T VALUES (UNKNOWN)", false},
      {"INSERT INTO T VALUES (DATE)", false},
      {"INSERT INTO T VALUES (_UTF8 1)", false},
      {"UPDATE OR INSERT INTO T VALUES (1)", false},
      {"INSERT INTO T VALUES (\"1\")", false},
      {"INSERT T VALUES (1)", false},
      {"UPDATE T SET A = 1", false},
      {"DELETE FROM T", false},
      {"EXECUTE BLOCK AS BEGIN INSERT INTO T VALUES (1); END", false},
      // Values that are fixed per block, not per statement.
      {"INSERT INTO T VALUES (CURRENT_TIMESTAMP)", false},
      {"INSERT INTO T VALUES (CURRENT_USER)", false},
      {"INSERT INTO T VALUES (ROW_COUNT)", false},
      {"INSERT INTO T VALUES ('NOW')", false},
      {"INSERT INTO T VALUES (' today ')", false},
      {"INSERT INTO T VALUES (TIMESTAMP 'Tomorrow')", false},
      {"INSERT INTO T VALUES ('yesterday')", false},
      {"INSERT INTO T VALUES ('Knowledge')", false},
      // Bytes the server's lexer may read otherwise are no blanks here.
      {"INSERT\x0BINTO T VALUES (1)", false},
      {"INSERT INTO T VALUES (1)\x01", false},
  };
  for (const TPackCase& c : cases) {
    // The line end is added because a statement without it is refused whatever it holds.
    EXPECT_EQ(IsPackableInsert(std::string(c.statement) + "\r\n"), c.packable) << c.statement;
  }
}

// Line breaks may stand between words and inside a literal. The size limit counts all bytes of the
// statement, the closing CR LF included.
TEST(PackedInsertsTest, StatementsOfSeveralLinesAndTheirLimits) {
  EXPECT_TRUE(IsPackableInsert("INSERT INTO T (A,\r\n  B)\r\n  VALUES (1,\r\n\t'x\r\ny')\r\n"));
  EXPECT_FALSE(IsPackableInsert("INSERT INTO T VALUES (1)"));  // not as the reader builds it
  const std::string head = "INSERT INTO T VALUES ('";
  const std::string tail = "')\r\n";
  // Head and tail take 23 and 4 bytes, so the filler is the limit less 27 and the statement is
  // exactly as long as allowed.
  const std::string longest =
      head + std::string(kPackedStatementBytes - head.size() - tail.size(), 'a') + tail;
  EXPECT_TRUE(IsPackableInsert(longest));
  // One more letter in the literal makes the statement a single byte too long, which shows that
  // the limit itself is still accepted.
  EXPECT_FALSE(IsPackableInsert(head + "a" + longest.substr(head.size())));
}

// The block adds a line with a semicolon after each statement and changes nothing in the statement
// itself, so literals with line breaks in them keep their value.
TEST(PackedInsertsTest, ABlockHoldsEachStatementAsItIsAndKnowsItsLines) {
  TInsertBlock block;
  const std::vector<std::string> statements = {"INSERT INTO T VALUES (1)\r\n",
                                               "INSERT INTO T\r\n  VALUES (2)\r\n",
                                               "  INSERT INTO T VALUES ('3\r\n\r\n')\r\n"};
  for (const std::string& statement : statements) block.Add(statement);
  EXPECT_EQ(block.Text(),
            "EXECUTE BLOCK AS\r\nBEGIN\r\n"
            "INSERT INTO T VALUES (1)\r\n;\r\n"
            "INSERT INTO T\r\n  VALUES (2)\r\n;\r\n"
            "  INSERT INTO T VALUES ('3\r\n\r\n')\r\n;\r\n"
            "END");
  ASSERT_EQ(block.Count(), 3u);
  // Each statement comes back without the semicolon line, ready to be run or reported on its own.
  for (size_t i = 0; i < statements.size(); ++i) EXPECT_EQ(block.Statement(i), statements[i]);
  // Lines 3, 5 and 8 begin the statements; every other line begins none.
  for (int64_t line = -1; line <= 14; ++line) {
    const std::optional<size_t> expected = line == 3   ? std::optional<size_t>(0)
                                           : line == 5 ? std::optional<size_t>(1)
                                           : line == 8 ? std::optional<size_t>(2)
                                                       : std::nullopt;
    EXPECT_EQ(block.StatementAtLine(line), expected) << line;
  }
  block.Clear();
  EXPECT_TRUE(block.Empty());
  block.Add(statements[1]);
  EXPECT_EQ(block.StatementAtLine(3), std::optional<size_t>(0));
}

TEST(PackedInsertsTest, ABlockStaysWithinItsCountAndBytes) {
  TInsertBlock block;
  const std::string small = "INSERT INTO T VALUES (1)\r\n";
  while (block.Fits(small)) block.Add(small);
  // Statements this short reach the limit on their number before the limit on bytes.
  EXPECT_EQ(block.Count(), kBlockStatements);
  // A caller has to ask Fits before Add. Adding to a full block is a programming error and throws;
  // the statement is not dropped silently.
  EXPECT_THROW(block.Add(small), std::logic_error);

  block.Clear();
  // With about 10,000 bytes each, these statements reach the byte limit first.
  const std::string big = "INSERT INTO T VALUES ('" + std::string(10000, 'b') + "')\r\n";
  while (block.Fits(big)) block.Add(big);
  EXPECT_LE(block.Text().size(), kBlockBytes);
  // The 3 stands for the semicolon and CR LF that follow each statement. One more statement would
  // pass the limit, so the block was not closed too early.
  EXPECT_GT(block.Text().size() + big.size() + 3, kBlockBytes);
}

// The order in which statements reach the server: packable ones wait, anything else sends them
// first; a full block is sent before the next statement waits.
TEST(PackedInsertsTest, StatementsReachTheServerInTheScriptsOrder) {
  // Records in one list both the blocks sent and the statements run alone, so their order relative
  // to each other can be checked.
  std::vector<std::string> sent;
  TInsertRuns runs(
      [&sent](const TInsertBlock& block) {
        std::string text = "block:";
        for (size_t i = 0; i < block.Count(); ++i) text += " " + std::string(block.Statement(i));
        sent.push_back(text);
      },
      true);
  // Take returns false for a statement the caller must run itself. By then the waiting block has
  // already gone through the callback, so the "alone" entry lands after it.
  const auto take = [&](const std::string& statement) {
    if (!runs.Take(statement)) sent.push_back("alone: " + statement);
  };
  take("INSERT INTO T VALUES (1)\r\n");
  take("INSERT INTO T VALUES (2)\r\n");
  take("CREATE TABLE U (A INTEGER)\r\n");
  take("INSERT INTO T VALUES (3)\r\n");
  // With the insert of 3 this makes 202 statements for blocks of 200. The full block is sent when
  // the next statement arrives, and two are left waiting.
  for (size_t i = 0; i < kBlockStatements + 1; ++i) take("INSERT INTO U VALUES (4)\r\n");
  runs.SendWaiting();
  // Nothing waits any more, so this call must not send an empty block; the count of four below
  // depends on it.
  runs.SendWaiting();
  // The third block is full: the statement from 3 and 199 into U; the fourth holds the last two.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "block: INSERT INTO T VALUES (1)\r\n INSERT INTO T VALUES (2)\r\n");
  EXPECT_EQ(sent[1], "alone: CREATE TABLE U (A INTEGER)\r\n");
  EXPECT_TRUE(sent[2].starts_with("block: INSERT INTO T VALUES (3)\r\n INSERT INTO U"));
  EXPECT_EQ(sent[3], "block: INSERT INTO U VALUES (4)\r\n INSERT INTO U VALUES (4)\r\n");

  // Without packing (a dialect 1 database) every statement runs alone.
  TInsertRuns none([&sent](const TInsertBlock&) { sent.push_back("block"); }, false);
  // With packing off even a plain insert is handed back to the caller, and nothing is kept that
  // SendWaiting could send.
  EXPECT_FALSE(none.Take("INSERT INTO T VALUES (1)\r\n"));
  none.SendWaiting();
  EXPECT_EQ(sent.size(), 4u);
}

// The waiting block is emptied even when the callback throws. Otherwise a later call, for instance
// while the run is being closed, would send the refused statements a second time.
TEST(PackedInsertsTest, ABlockThatFailsToSendIsNotSentAgain) {
  int sends = 0;
  TInsertRuns runs(
      [&sends](const TInsertBlock&) {
        ++sends;
        throw std::runtime_error("refused");
      },
      true);
  EXPECT_TRUE(runs.Take("INSERT INTO T VALUES (1)\r\n"));
  // The callback's own exception reaches the caller unchanged.
  EXPECT_THROW(runs.SendWaiting(), std::runtime_error);
  runs.SendWaiting();
  EXPECT_EQ(sends, 1);
}

// Status vectors as the server sends them for a statement that failed inside a block, measured on
// Firebird 3.0.11: the block's place ends the stack trace, alone or after a trigger's.
struct TStatusCase {
  const char* title;
  const char* trace;  // the stack trace's text; nullptr for a status without one
  // The line of the block taken from the trace, or 0 when the trace does not end in a block's
  // place.
  int64_t blockLine;
  const char* kept;  // the trace left; nullptr when the trace goes
};

// The place is cut only when it is the last line of the trace and has the full form "At block
// line: N, col: M". A missing column, a missing or oversized number, or text after the column
// leaves the trace as it was and the line at 0. When the block's place was the whole trace, the
// trace entry goes too.
TEST(PackedInsertsTest, TheBlocksPlaceIsTakenOutOfTheStatus) {
  const TStatusCase cases[] = {
      {"the block's place alone", "At block line: 3, col: 1", 3, nullptr},
      {"after a trigger's", "At trigger 'T_BI' line: 1, col: 97\nAt block line: 121, col: 5", 121,
       "At trigger 'T_BI' line: 1, col: 97"},
      {"after a check's", "At trigger 'CHECK_1'\nAt block line: 7, col: 1", 7,
       "At trigger 'CHECK_1'"},
      {"a trigger's place only", "At trigger 'T_BI' line: 1, col: 97", 0,
       "At trigger 'T_BI' line: 1, col: 97"},
      {"a procedure's place last", "At block line: 3, col: 1\nAt procedure 'P' line: 2, col: 3", 0,
       "At block line: 3, col: 1\nAt procedure 'P' line: 2, col: 3"},
      {"no column", "At block line: 3", 0, "At block line: 3"},
      {"no number", "At block line: , col: 1", 0, "At block line: , col: 1"},
      {"a number too long", "At block line: 12345678901, col: 1", 0,
       "At block line: 12345678901, col: 1"},
      {"more after the column", "At block line: 3, col: 1x", 0, "At block line: 3, col: 1x"},
      {"no trace", nullptr, 0, nullptr},
  };
  for (const TStatusCase& c : cases) {
    SCOPED_TRACE(c.title);
    const char* table = "T";
    // A status vector is a run of pairs, a kind and a value, closed by isc_arg_end. Texts are
    // stored as pointers converted to ISC_STATUS. These six elements are the error and its two
    // arguments, which must come through untouched.
    std::vector<ISC_STATUS> status = {isc_arg_gds,    isc_unique_key_violation,
                                      isc_arg_string, reinterpret_cast<ISC_STATUS>("PK"),
                                      isc_arg_string, reinterpret_cast<ISC_STATUS>(table)};
    if (c.trace != nullptr) {
      // Places the trace at elements 6 to 9, with the pointer to its text in element 9.
      status.insert(status.end(), {isc_arg_gds, isc_stack_trace, isc_arg_string,
                                   reinterpret_cast<ISC_STATUS>(c.trace)});
    }
    status.push_back(isc_arg_end);
    TBlockStatus cut;
    CutBlockPlace(status.data(), cut);
    EXPECT_EQ(cut.blockLine, c.blockLine);
    std::vector<ISC_STATUS> expected(status.begin(), status.begin() + 6);
    if (c.kept != nullptr) {
      // The 0 only fills element 9 so that the sizes agree; the loop below does not compare it.
      expected.insert(expected.end(), {isc_arg_gds, isc_stack_trace, isc_arg_string, 0});
    }
    expected.push_back(isc_arg_end);
    // Must stop the test on a mismatch, since the loop indexes both vectors by the expected size.
    ASSERT_EQ(cut.status.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // A shortened trace is a different text at a different address, so it is compared by
      // content. The other elements must be equal as numbers, which for the two arguments means
      // the same pointers as in the input.
      if (i == 9 && c.kept != nullptr) {
        EXPECT_STREQ(reinterpret_cast<const char*>(cut.status[i]), c.kept);
      } else {
        EXPECT_EQ(cut.status[i], expected[i]) << i;
      }
    }
  }
}

}  // namespace
}  // namespace zarvic
