#include "db/script_runner.h"

#include <optional>
#include <utility>
#include <vector>

#include "db/fib_errors.h"
#include "db/packed_inserts.h"
#include "db/script_reader.h"
#include "platform/text_list.h"

namespace zarvic {

namespace {

// Statements go to the data module's statement, which runs them in the open transaction. A run
// of consecutive plain inserts (IsPackableInsert) waits and goes to the server as one EXECUTE
// BLOCK, before the next statement of any other kind, when the block is full, and at the end of
// the script. Nothing of it shows but the time: each waiting statement keeps the reader's
// position it was read at, and a failing block fails as its first failing statement does when run
// alone, with the progress back at that statement:
// - an error the server raises while the block runs names the statement's block line; the server
//   has undone the whole block, statement by statement as far as it went, and the error without
//   the block's place is the statement's own. The caller rolls the transaction back on any
//   failure, so the statements before it that the block undid are not missed, and none runs
//   twice (sequences their triggers use move as they would one by one).
// - a lost connection fails at the block's first statement, with the client library's words;
// - any other failure (the server refusing the block before it runs it) leaves nothing done:
//   the run's statements are then sent one by one, as if never packed.
class TQuerySink : public TStatementSink {
 public:
  TQuerySink(TFIBQuery& query, TRunProgress& progress)
      : query_(query),
        progress_(progress),
        runs_([this](const TInsertBlock& block) { SendBlock(block); },
              query.SQLDialect() == SQL_DIALECT_V6) {}
  void Begin() override {
    query_.Close();
    query_.ClearText();
  }
  void AddLine(std::string_view line) override { query_.AddLine(line); }
  void Execute() override {
    if (runs_.Take(query_.Text())) {
      positions_.push_back(progress_.Position());
      // Run alone, the statement would be refused here when no transaction is active.
      query_.CheckTransactionActive();
      return;
    }
    query_.ExecQuery();
  }
  // Sends the statements still waiting.
  void Finish() { runs_.SendWaiting(); }

 private:
  void SendBlock(const TInsertBlock& block);
  void SendOneByOne(const TInsertBlock& block, const std::vector<TRunProgress::TSaved>& positions);

  TFIBQuery& query_;
  TRunProgress& progress_;
  TInsertRuns runs_;
  // Where the reader stood for each statement waiting in the block.
  std::vector<TRunProgress::TSaved> positions_;
};

void TQuerySink::SendBlock(const TInsertBlock& block) {
  // The positions go with the block, whatever happens to it.
  std::vector<TRunProgress::TSaved> positions = std::exchange(positions_, {});
  if (block.Count() == 1) {
    SendOneByOne(block, positions);
    return;
  }
  std::optional<TFIBQuery::TBlockFailure> failure = query_.TryExecuteBlock(block.Text());
  if (!failure) return;
  if (const std::optional<size_t> failing = block.StatementAtLine(failure->blockLine)) {
    progress_.ReturnTo(positions[*failing]);
    throw std::move(failure->error);
  }
  // A lost connection takes nothing more: the block's first statement was under way.
  if (IsConnectionLost(failure->error)) {
    progress_.ReturnTo(positions.front());
    throw std::move(failure->error);
  }
  SendOneByOne(block, positions);
}

void TQuerySink::SendOneByOne(const TInsertBlock& block,
                              const std::vector<TRunProgress::TSaved>& positions) {
  TRunProgress::TSaved here = progress_.Position();
  for (size_t i = 0; i < block.Count(); ++i) {
    progress_.ReturnTo(positions[i]);
    query_.ExecuteDataChange(std::string(block.Statement(i)));
  }
  progress_.RestoreAfter(std::move(here));
}

}  // namespace

void RunScriptFile(TMainDM& dm, std::string_view directory, const std::string& fileName,
                   TRunProgress& progress) {
  // The file is read in pieces as the statements run; a file that cannot be opened leaves the
  // line index where it was.
  TFileReader file(directory, fileName);
  TScriptLines lines([&file](std::span<char> buffer) { return file.Read(buffer); });
  progress.MoveToLine(0);
  TQuerySink sink(dm.Statement(), progress);
  ReadScriptStatements(lines, progress, sink);
  sink.Finish();
}

}  // namespace zarvic
