// The statement (pQry): never starts or commits a transaction by itself, never trims text. Its
// handle is zeroed once released, so closing twice is harmless; the destructor never throws.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/fib_errors.h"
#include "db/sqlda.h"
#include "db/transaction.h"

namespace zarvic {

class TFIBQuery {
 public:
  TFIBQuery(TFIBDatabase& database, TFIBTransaction& transaction)
      : database_(database), transaction_(transaction) {}
  TFIBQuery(const TFIBQuery&) = delete;
  TFIBQuery& operator=(const TFIBQuery&) = delete;
  ~TFIBQuery();

  // The statement text: lines, each followed by CR LF. Refused while a result set is open.
  void ClearText();
  void AddLine(std::string_view line);
  void SetText(std::string_view line);
  // The statement text as built so far.
  const std::string& Text() const { return text_; }
  // The SQL dialect statements are sent in: 3, or the database's own when that is lower.
  unsigned short SQLDialect() const { return database_.SQLDialect(); }
  // Values for the statement's input parameters, bound as text; parameters without a value,
  // and those of statements given none, stay NULL.
  void SetParamValues(std::vector<std::string> values) { paramValues_ = std::move(values); }

  // Executes the text by its execution kind (ExecutionKindOf). A prepared statement is handled by
  // the type the server reports: a select opens its result set and fetches the first row, a
  // procedure call takes its output, COMMIT and ROLLBACK end the transaction, SET TRANSACTION
  // is refused.
  void ExecQuery();
  // Refuses (EFIBClientError) when the statement's transaction is not active, as running a data
  // change would.
  void CheckTransactionActive() const { transaction_.CheckActive(); }
  // Runs `text`, a plain data change (TExecutionKind::kDataChange), as ExecQuery runs one: at once,
  // in the active transaction. The statement's own text and result set are not touched.
  void ExecuteDataChange(const std::string& text);
  // Runs `text`, an EXECUTE BLOCK, at once in the active transaction. Nothing when it ran. When it
  // failed, the server has undone all of it, and the result is its error as the statement there
  // raises it alone (the block's own place taken out, CutBlockPlace) with the block line the error
  // named (0 when it named none: an error found before the block ran, or one of the server's own).
  struct TBlockFailure {
    int64_t blockLine;
    EFIBInterBaseError error;
  };
  std::optional<TBlockFailure> TryExecuteBlock(const std::string& text);
  // True when no result set is open or the last fetch found no row.
  bool Eof() const { return !cursorOpen_ || eof_; }
  void Next();
  // The current row's column at that position (0-based); refused when there is none. The field
  // views this statement's buffers: it is valid only until the next Next, ExecQuery, Close or
  // FreeHandle, or the statement's end.
  TFIBField Field(size_t index) const;
  // The column of that name, letter case ignored, or nothing; valid as long as Field's.
  std::optional<TFIBField> FindField(std::string_view name) const;
  // Closes an open result set; no effect when none is open.
  void Close();
  // Closes and drops the statement handle (before its connection detaches).
  void FreeHandle();

 private:
  void ExecuteImmediate(const std::string& text);
  // The steps of running a prepared statement, in order: a handle, the text prepared (its
  // statement type returned, its output described and given buffers), its input parameters
  // described and bound (nullptr when it has none), then the execution by that type.
  void PrepareAndExecute();
  void AllocateHandle();
  int Prepare(unsigned short dialect);
  const XSQLDA* DescribeInput(unsigned short dialect);
  void ExecutePrepared(int type, unsigned short dialect, const XSQLDA* input);
  int StatementType();

  TFIBDatabase& database_;
  TFIBTransaction& transaction_;
  std::string text_;
  std::vector<std::string> paramValues_;
  isc_stmt_handle handle_ = 0;
  TSqlda output_{20};
  TSqlda input_{0};
  bool cursorOpen_ = false;
  bool eof_ = true;
  bool hasRow_ = false;
};

}  // namespace zarvic
