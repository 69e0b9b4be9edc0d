#include "db/script_runner.h"

#include "db/script_reader.h"
#include "platform/text_list.h"

namespace zarvic {

namespace {

// Statements go to the data module's statement, which runs them in the open transaction.
class TQuerySink : public TStatementSink {
 public:
  explicit TQuerySink(TFIBQuery& query) : query_(query) {}
  void Begin() override {
    query_.Close();
    query_.ClearText();
  }
  void AddLine(std::string_view line) override { query_.AddLine(line); }
  void Execute() override { query_.ExecQuery(); }

 private:
  TFIBQuery& query_;
};

}  // namespace

void RunScriptFile(TMainDM& dm, const std::string& fileName, TRunProgress& progress) {
  // The whole file is read before anything runs; a file that cannot be read leaves the line
  // index where it was.
  const std::string text = ReadWholeFile(fileName);
  const TScriptLines lines = CutScriptLines(text);
  progress.MoveToLine(0);
  TQuerySink sink(dm.Statement());
  ReadScriptStatements(lines, progress, sink);
}

}  // namespace zarvic
