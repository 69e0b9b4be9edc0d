/*
 * Runs one SQL statement at a time, either by sending its text straight to the server or by
 * preparing it first, and steps through a select's rows. ClearText and AddLine build the text, and
 * ExecQuery picks the route from it. The prepared route allocates a handle, prepares, describes
 * the parameters and executes, in that order. cursorOpen_, hasRow_ and eof_ record where the rows
 * stand: a select comes back with its first row fetched, Next moves on, and the text cannot change
 * until Close ends the cursor.
 */
#include "db/statement.h"

#include "db/client_library.h"
#include "db/fib_errors.h"
#include "db/handle_release.h"
#include "db/info_replies.h"
#include "db/statement_kinds.h"
#include "platform/ascii_text.h"

namespace zarvic {

namespace {

constexpr size_t kNullTerminated = 0;

// The client library takes statement texts with a 16-bit length; a longer text goes by its
// terminating NUL, which a script text never holds inside.
unsigned short TextLength(const std::string& text) {
  // A bare cast would turn 65546 bytes into length 10 and cut the statement short.
  return text.size() > 0xFFFF ? kNullTerminated : static_cast<unsigned short>(text.size());
}

// DSQL_drop gives up the statement itself, whereas the DSQL_close in Close ends just the cursor
// and keeps the handle for the next prepare.
void DropStatement(ISC_STATUS* status, isc_stmt_handle* handle) {
  ClientApi().dsql_free_statement(status, handle, DSQL_drop);
}

}  // namespace

TFIBQuery::~TFIBQuery() { ReleaseHandle(handle_, DropStatement, TReleaseErrors::kDrop); }

void TFIBQuery::ClearText() {
  if (cursorOpen_) throw EFIBClientError("Cannot change the statement text of an open query.");
  text_.clear();
  // The values belong to the old text; left in place, they would be bound to the next statement's
  // parameters.
  paramValues_.clear();
}

void TFIBQuery::AddLine(std::string_view line) {
  if (cursorOpen_) throw EFIBClientError("Cannot change the statement text of an open query.");
  text_ += line;
  // The line end keeps a "--" comment from swallowing the line added after it.
  text_ += "\r\n";
}

void TFIBQuery::SetText(std::string_view line) {
  ClearText();
  AddLine(line);
}

void TFIBQuery::Close() {
  hasRow_ = false;
  eof_ = true;
  if (!cursorOpen_) return;
  // Cleared before the call, so that if closing fails the query does not stay marked as open and a
  // second Close does nothing.
  cursorOpen_ = false;
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_free_statement(status, &handle_, DSQL_close);
  CheckStatus(status);
}

void TFIBQuery::FreeHandle() {
  // Dropping the statement ends its cursor as well; the marks are reset first because the release
  // may raise.
  cursorOpen_ = false;
  hasRow_ = false;
  eof_ = true;
  ReleaseHandle(handle_, DropStatement, TReleaseErrors::kRaise);
}

void TFIBQuery::ExecQuery() {
  // Ends a cursor left by the run before and forgets its row, so a statement without rows leaves
  // nothing for Field to read.
  Close();
  switch (ExecutionKindOf(text_)) {
    case TExecutionKind::kDefinition:
      ExecuteImmediate(text_);
      break;
    case TExecutionKind::kDataChange:
      // The server would report the type the first keyword already tells, and such a statement
      // is executed the same way: one round trip instead of prepare, then execute.
      ExecuteDataChange(text_);
      break;
    case TExecutionKind::kPrepared:
      PrepareAndExecute();
      break;
  }
}

// Needs no statement handle and passes no parameters. It does not check the transaction itself;
// ExecuteDataChange does so before calling it.
void TFIBQuery::ExecuteImmediate(const std::string& text) {
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_execute_immediate(status, database_.Handle(), transaction_.Handle(),
                                     TextLength(text), text.c_str(), database_.SQLDialect(),
                                     nullptr);
  CheckStatus(status);
}

void TFIBQuery::ExecuteDataChange(const std::string& text) {
  transaction_.CheckActive();
  ExecuteImmediate(text);
}

// The server's error is returned instead of thrown, so that the caller can match its block line to
// a statement first. An inactive transaction still raises.
std::optional<TFIBQuery::TBlockFailure> TFIBQuery::TryExecuteBlock(const std::string& text) {
  transaction_.CheckActive();
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_execute_immediate(status, database_.Handle(), transaction_.Handle(),
                                     TextLength(text), text.c_str(), database_.SQLDialect(),
                                     nullptr);
  if (!HasError(status)) return std::nullopt;
  TBlockStatus cut;
  // Separates the block's line from the rest of the status, so the error built below reads as the
  // statement's own.
  CutBlockPlace(status, cut);
  return TBlockFailure{cut.blockLine, StatusError(cut.status.data())};
}

// Asks about the statement prepared on handle_, so it has to follow a successful dsql_prepare.
int TFIBQuery::StatementType() {
  const char items[] = {isc_info_sql_stmt_type};
  unsigned char reply[16] = {};
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_sql_info(status, &handle_, sizeof items, items, sizeof reply,
                            reinterpret_cast<char*>(reply));
  CheckStatus(status);
  return ParseStatementTypeReply(reply);
}

void TFIBQuery::PrepareAndExecute() {
  transaction_.CheckActive();
  AllocateHandle();
  const unsigned short dialect = database_.SQLDialect();
  const int type = Prepare(dialect);
  const XSQLDA* input = DescribeInput(dialect);
  ExecutePrepared(type, dialect, input);
}

void TFIBQuery::AllocateHandle() {
  // One handle serves prepare after prepare until FreeHandle or the destructor drops it.
  if (handle_ != 0) return;
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_allocate_statement(status, database_.Handle(), &handle_);
  // Has to come before CheckStatus raises, so that the destructor does not try to drop a statement
  // that was not allocated.
  if (HasError(status)) handle_ = 0;
  CheckStatus(status);
}

int TFIBQuery::Prepare(unsigned short dialect) {
  const TClientApi& api = ClientApi();
  ISC_STATUS_ARRAY status;
  // Reserving the same capacity again wipes the last statement's columns but keeps the room gained
  // so far.
  output_.Reserve(output_.Capacity());
  api.dsql_prepare(status, transaction_.Handle(), &handle_, TextLength(text_), text_.c_str(),
                   dialect, output_.Get());
  CheckStatus(status);
  const int type = StatementType();
  // With room for 5 columns and a select of 12, the count says 12 but the description is
  // incomplete. Describing again into a larger descriptor completes it without a second prepare.
  if (output_.Count() > output_.Capacity()) {
    output_.Reserve(output_.Count());
    api.dsql_describe(status, &handle_, dialect, output_.Get());
    CheckStatus(status);
  }
  // Must follow the last describe: the buffers are sized from the described lengths, and Reserve
  // would drop them.
  output_.AllocateBuffers();
  return type;
}

const XSQLDA* TFIBQuery::DescribeInput(unsigned short dialect) {
  // Input parameters are never given by scripts: the server's own view of the text decides
  // whether it has any, and those stay NULL.
  const TClientApi& api = ClientApi();
  ISC_STATUS_ARRAY status;
  // With room for at least one variable, a single parameter is described in one call.
  input_.Reserve(input_.Capacity() > 0 ? input_.Capacity() : 1);
  api.dsql_describe_bind(status, &handle_, dialect, input_.Get());
  CheckStatus(status);
  if (input_.Count() == 0) return nullptr;
  if (input_.Count() > input_.Capacity()) {
    input_.Reserve(input_.Count());
    api.dsql_describe_bind(status, &handle_, dialect, input_.Get());
    CheckStatus(status);
  }
  // Parameters beyond the given values become NULL, and surplus values are ignored.
  input_.BindTexts(paramValues_);
  return input_.Get();
}

void TFIBQuery::ExecutePrepared(int type, unsigned short dialect, const XSQLDA* input) {
  const TClientApi& api = ClientApi();
  ISC_STATUS_ARRAY status;
  switch (type) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
      api.dsql_execute(status, transaction_.Handle(), &handle_, dialect, input);
      CheckStatus(status);
      // Set before Next, which fetches nothing unless the cursor is marked open. If that first
      // fetch fails, the mark remains and Close can still end the cursor.
      cursorOpen_ = true;
      eof_ = false;
      Next();
      break;
    case isc_info_sql_stmt_exec_procedure:
      // A procedure's result goes straight into the output buffers; no cursor opens, and hasRow_
      // stays false.
      api.dsql_execute2(status, transaction_.Handle(), &handle_, dialect, input, output_.Get());
      CheckStatus(status);
      break;
    case isc_info_sql_stmt_commit:
      // COMMIT and ROLLBACK are prepared just to learn their type; the transaction object carries
      // them out, and it is also the one that CheckActive asks.
      transaction_.Commit();
      break;
    case isc_info_sql_stmt_rollback:
      transaction_.Rollback();
      break;
    case isc_info_sql_stmt_start_trans:
      throw EFIBClientError("Not permitted.");
    default:
      api.dsql_execute(status, transaction_.Handle(), &handle_, dialect, input);
      CheckStatus(status);
      break;
  }
}

void TFIBQuery::Next() {
  if (!cursorOpen_ || eof_) {
    eof_ = true;
    hasRow_ = false;
    return;
  }
  ISC_STATUS_ARRAY status;
  const ISC_STATUS result =
      ClientApi().dsql_fetch(status, &handle_, database_.SQLDialect(), output_.Get());
  // The library returns 100 after the last row. That is not an error, so it is tested before
  // CheckStatus. The cursor remains open, and the text locked, until Close.
  if (result == 100) {
    eof_ = true;
    hasRow_ = false;
    return;
  }
  CheckStatus(status);
  hasRow_ = true;
}

TFIBField TFIBQuery::Field(size_t index) const {
  // The buffers exist from the prepare on, but they hold column values only while hasRow_ is set,
  // so the index alone is not enough.
  if (!hasRow_ || index >= static_cast<size_t>(output_.Count())) {
    throw EFIBClientError("Field index out of range: " + std::to_string(index) + ".");
  }
  return TFIBField(output_.Var(index));
}

// When columns share an alias, the leftmost is returned. Without a row the result is empty, just
// as for an unknown name, whereas Field raises.
std::optional<TFIBField> TFIBQuery::FindField(std::string_view name) const {
  if (!hasRow_) return std::nullopt;
  for (size_t i = 0; i < static_cast<size_t>(output_.Count()); ++i) {
    TFIBField field(output_.Var(i));
    if (SameTextAscii(field.Name(), name)) return field;
  }
  return std::nullopt;
}

}  // namespace zarvic
