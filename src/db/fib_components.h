// The database side of the data module: one class per client-library handle. Each zeroes its
// handle once released, so closing twice is harmless; none throws from its destructor, and a
// transaction still active when its owner dies is rolled back, never committed.
#pragma once

#include <ibase.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlda.h"
#include "platform/text_list.h"

namespace zarvic {

// The database connection (pDB).
class TFIBDatabase {
 public:
  TFIBDatabase() = default;
  TFIBDatabase(const TFIBDatabase&) = delete;
  TFIBDatabase& operator=(const TFIBDatabase&) = delete;
  ~TFIBDatabase();

  // server ":" database file.
  std::string DatabaseName;
  // "lc_ctype=...", "user_name=...", "password=...": the attach parameter block, in order.
  TTextList Params;

  // Attaches and reads the database's SQL dialect; no effect when connected. A user name longer
  // than kMaxAttachUserNameLength is refused before anything is sent.
  void Open();
  // Detaches; no effect when not connected. The owner rolls back its transaction first.
  void Detach();
  bool Connected() const { return handle_ != 0; }
  // 3, or the database's own dialect when that is lower (1 when it reports none).
  unsigned short SQLDialect() const { return dialect_; }
  isc_db_handle* Handle() { return &handle_; }

 private:
  isc_db_handle handle_ = 0;
  unsigned short dialect_ = SQL_DIALECT_V6;
};

// The transaction (pTxn): write, nowait, rec_version, read_committed.
class TFIBTransaction {
 public:
  // `name` is how errors name the component, e.g. "MainDM.pTxn".
  explicit TFIBTransaction(std::string name) : name_(std::move(name)) {}
  TFIBTransaction(const TFIBTransaction&) = delete;
  TFIBTransaction& operator=(const TFIBTransaction&) = delete;
  ~TFIBTransaction();

  // No effect when active.
  void StartTransaction(TFIBDatabase& database);
  // Both end the transaction; both fail with EFIBClientError when it is not active.
  void Commit();
  void Rollback();
  bool Active() const { return handle_ != 0; }
  isc_tr_handle* Handle() { return &handle_; }
  // Raises "NAME :Transaction is not active." when not active.
  void CheckActive() const;

 private:
  std::string name_;
  isc_tr_handle handle_ = 0;
};

// The statement (pQry): never starts or commits a transaction by itself, never trims text.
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
  const std::string& Text() const { return text_; }
  // Values for the statement's input parameters, bound as text; parameters without a value,
  // and those of statements given none, stay NULL.
  void SetParamValues(std::vector<std::string> values) { paramValues_ = std::move(values); }

  // Executes the text by its execution kind (below). A prepared statement is handled by the
  // type the server reports: a select opens its result set and fetches the first row, a
  // procedure call takes its output, COMMIT and ROLLBACK end the transaction, SET TRANSACTION
  // is refused.
  void ExecQuery();
  // True when no result set is open or the last fetch found no row.
  bool Eof() const { return !cursorOpen_ || eof_; }
  void Next();
  // The current row's column at that position (0-based); refused when there is none.
  TFIBField Field(size_t index) const;
  // The column of that name, letter case ignored, or nothing.
  std::optional<TFIBField> FindField(std::string_view name) const;
  // Closes an open result set; no effect when none is open.
  void Close();
  // Closes and drops the statement handle (before its connection detaches).
  void FreeHandle();

 private:
  void ExecuteImmediate();
  void PrepareAndExecute();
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

// How a statement is executed, by its first keyword after blanks and comments (letter case
// ignored):
// - definitions (ALTER, CREATE, COMMENT, DROP, DECLARE, RECREATE, SET GENERATOR) go to the
//   server at once, whatever the state of the transaction;
// - data changes (INSERT, UPDATE, DELETE, MERGE) without a parameter marker or a RETURNING
//   clause also go at once, but only in an active transaction, as a prepared one would;
// - everything else is prepared and handled by the type the server reports.
enum class TExecutionKind { kDefinition, kDataChange, kPrepared };
TExecutionKind ExecutionKindOf(std::string_view text);

// True for the definitions above.
bool IsImmediateStatement(std::string_view text);

}  // namespace zarvic
