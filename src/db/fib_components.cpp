/*
 * Runs SQL against Firebird through three classes that each own one client library handle: a
 * database attachment, a transaction and a statement that uses both. ExecQuery closes the previous
 * cursor, sorts the text by its leading keyword, then either sends it in one call or prepares it,
 * binds its parameters and executes it; Next, Field and FindField read the rows of a select. A
 * handle of zero means nothing is held. The database must be open and the transaction started
 * before a statement can be prepared.
 */
#include "db/fib_components.h"

#include "db/client_library.h"
#include "db/fib_errors.h"
#include "db/parameter_block.h"
#include "platform/ascii_text.h"

namespace zarvic {

namespace {

constexpr size_t kNullTerminated = 0;

// The client library takes statement texts with a 16-bit length; a longer text goes by its
// terminating NUL, which a script text never holds inside.
unsigned short TextLength(const std::string& text) {
  // A plain cast would cut long texts: 70000 bytes would become 4464. Zero makes the library
  // measure the text itself.
  return text.size() > 0xFFFF ? kNullTerminated : static_cast<unsigned short>(text.size());
}

TParameterBlock AttachBlock(const TTextList& params) {
  TParameterBlock block;
  // The version byte must come first, since the library reads the tags that follow by it.
  block.AddByte(isc_dpb_version1);
  for (const std::string& param : params) {
    // Splits at the first "=", so "password=a=b" gives the value "a=b". A line without "=" is a
    // name with an empty value.
    const size_t equals = param.find('=');
    const std::string name = param.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : param.substr(equals + 1);
    if (name == "lc_ctype") {
      block.AddText8(isc_dpb_lc_ctype, value, "Character set name");
    } else if (name == "user_name") {
      CheckUserNameLength(value, kMaxAttachUserNameLength);
      block.AddText8(isc_dpb_user_name, value, "User name");
    } else if (name == "password") {
      block.AddText8(isc_dpb_password, value, "Password");
    } else {
      // Names are compared exactly, so "User_Name" ends here too instead of being dropped
      // unnoticed.
      throw EFIBClientError("Unknown database parameter \"" + name + "\".");
    }
  }
  return block;
}

bool IsWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$';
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
  // pos now stands behind the word, so a second call returns the one after it, as ExecutionKindOf
  // needs for SET GENERATOR.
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
    // "SET GENERATOR g TO 5" is a definition, while "SET TRANSACTION" goes to be prepared, where
    // PrepareAndExecute refuses it by its type.
    return SameTextAscii(NextKeyword(text, pos), "GENERATOR") ? TExecutionKind::kDefinition
                                                               : TExecutionKind::kPrepared;
  }
  for (const char* word : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
    if (!SameTextAscii(keyword, word)) continue;
    // A parameter marker or a RETURNING clause changes how the statement must be executed; such
    // texts, anywhere in them, take the prepared way.
    if (text.find('?') != std::string_view::npos) return TExecutionKind::kPrepared;
    // This also matches inside literals and longer names such as RETURNING_DATE. That costs an
    // extra round trip but not a wrong result, because the prepared way handles plain changes as
    // well.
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

// ---- TFIBDatabase

TFIBDatabase::~TFIBDatabase() {
  // Returning here also keeps ClientApi from loading the library for an object that never
  // attached. Below, the status is ignored because an exception leaving a destructor would end the
  // program.
  if (handle_ == 0) return;
  ISC_STATUS_ARRAY status;
  ClientApi().detach_database(status, &handle_);
  handle_ = 0;
}

void TFIBDatabase::Open() {
  if (Connected()) return;
  const TParameterBlock block = AttachBlock(Params);
  const TClientApi& api = ClientApi();
  ISC_STATUS_ARRAY status;
  if (DatabaseName.size() > 0x7FFF) {
    throw EFIBClientError("Database name too long: " + std::to_string(DatabaseName.size()) +
                          " bytes where at most 32767 fit.");
  }
  api.attach_database(status, static_cast<short>(DatabaseName.size()), DatabaseName.c_str(),
                      &handle_, static_cast<short>(block.Length()), block.Data());
  // The status vector reports an error when its first element is 1 and its second is not zero. The
  // handle is cleared before the raise, so Connected stays false.
  if (status[0] == 1 && status[1] != 0) {
    handle_ = 0;
    CheckStatus(status);
  }

  // The database's own dialect lowers the connection's; no report counts as dialect 1.
  const char items[] = {isc_info_db_sql_dialect, isc_info_end};
  unsigned char reply[64] = {};
  api.database_info(status, &handle_, sizeof items, items, sizeof reply,
                    reinterpret_cast<char*>(reply));
  if (status[0] == 1 && status[1] != 0) {
    // Detach fills a status of its own, so the query's error is still here to be raised
    // afterwards.
    Detach();
    CheckStatus(status);
  }
  unsigned short reported = SQL_DIALECT_V5;
  TReplyReader reader(reply, "Unexpected Output buffer value");
  while (!reader.AtEnd() && reader.PeekByte() != isc_info_end) {
    const uint8_t item = reader.ReadByte();
    const uint16_t length = reader.ReadUInt16();
    // The value is read even for an item that is not wanted, because that moves the reader on to
    // the next item.
    std::string value = reader.ReadBytes(length);
    if (item == isc_info_db_sql_dialect && length >= 1) {
      reported = static_cast<unsigned char>(value[0]);
    }
  }
  dialect_ = reported < SQL_DIALECT_V6 ? reported : SQL_DIALECT_V6;
}

void TFIBDatabase::Detach() {
  if (!Connected()) return;
  ISC_STATUS_ARRAY status;
  ClientApi().detach_database(status, &handle_);
  // The handle is gone whatever the server answered; the error still goes to the caller.
  handle_ = 0;
  CheckStatus(status);
}

// ---- TFIBTransaction

TFIBTransaction::~TFIBTransaction() {
  if (handle_ == 0) return;
  ISC_STATUS_ARRAY status;
  ClientApi().rollback_transaction(status, &handle_);
  handle_ = 0;
}

void TFIBTransaction::CheckActive() const {
  if (!Active()) throw EFIBClientError(name_ + " :Transaction is not active.");
}

void TFIBTransaction::StartTransaction(TFIBDatabase& database) {
  if (Active()) return;
  // With nowait a lock conflict fails at once instead of blocking. Read committed with rec_version
  // sees what others have committed and reads the last committed version of a row that is being
  // changed.
  static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait,
                              isc_tpb_rec_version, isc_tpb_read_committed};
  // isc_start_multiple reads this through an untyped pointer, so the order and types of the fields
  // must stay as they are.
  struct {
    isc_db_handle* database;
    long tpbLength;
    const char* tpb;
  } teb = {database.Handle(), static_cast<long>(sizeof kTpb), kTpb};
  ISC_STATUS_ARRAY status;
  ClientApi().start_multiple(status, &handle_, 1, &teb);
  if (status[0] == 1 && status[1] != 0) handle_ = 0;
  CheckStatus(status);
}

void TFIBTransaction::Commit() {
  CheckActive();
  ISC_STATUS_ARRAY status;
  ClientApi().commit_transaction(status, &handle_);
  CheckStatus(status);
  // Cleared only after success: a commit that failed leaves the transaction active, so the caller
  // can still roll it back.
  handle_ = 0;
}

void TFIBTransaction::Rollback() {
  CheckActive();
  ISC_STATUS_ARRAY status;
  ClientApi().rollback_transaction(status, &handle_);
  CheckStatus(status);
  handle_ = 0;
}

// ---- TFIBQuery

TFIBQuery::~TFIBQuery() {
  if (handle_ == 0) return;
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_free_statement(status, &handle_, DSQL_drop);
  handle_ = 0;
}

void TFIBQuery::ClearText() {
  if (cursorOpen_) throw EFIBClientError("Cannot change the statement text of an open query.");
  text_.clear();
  // The values belong to the text, so whatever was set before SetText or ClearText is lost.
  paramValues_.clear();
}

void TFIBQuery::AddLine(std::string_view line) {
  if (cursorOpen_) throw EFIBClientError("Cannot change the statement text of an open query.");
  text_ += line;
  // The line break also ends a "--" comment, which would otherwise swallow the next line.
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
  // The state changes before the call that may raise, so after an error the query counts as closed
  // and its text can be changed.
  cursorOpen_ = false;
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_free_statement(status, &handle_, DSQL_close);
  CheckStatus(status);
}

void TFIBQuery::FreeHandle() {
  cursorOpen_ = false;
  hasRow_ = false;
  eof_ = true;
  if (handle_ == 0) return;
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_free_statement(status, &handle_, DSQL_drop);
  // Cleared before the check, so that the destructor does not drop the same handle again when this
  // raises.
  handle_ = 0;
  CheckStatus(status);
}

void TFIBQuery::ExecQuery() {
  Close();
  switch (ExecutionKindOf(text_)) {
    case TExecutionKind::kDefinition:
      ExecuteImmediate();
      break;
    case TExecutionKind::kDataChange:
      // The server would report the type the first keyword already tells, and such a statement
      // is executed the same way: one round trip instead of prepare, then execute.
      transaction_.CheckActive();
      ExecuteImmediate();
      break;
    case TExecutionKind::kPrepared:
      PrepareAndExecute();
      break;
  }
}

void TFIBQuery::ExecuteImmediate() {
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_execute_immediate(status, database_.Handle(), transaction_.Handle(),
                                     TextLength(text_), text_.c_str(), database_.SQLDialect(),
                                     nullptr);
  CheckStatus(status);
}

int TFIBQuery::StatementType() {
  const char items[] = {isc_info_sql_stmt_type};
  unsigned char reply[16] = {};
  ISC_STATUS_ARRAY status;
  ClientApi().dsql_sql_info(status, &handle_, sizeof items, items, sizeof reply,
                            reinterpret_cast<char*>(reply));
  CheckStatus(status);
  TReplyReader reader(reply, "Unexpected Output buffer value");
  if (reader.ReadByte() != isc_info_sql_stmt_type) reader.Fail();
  const uint16_t length = reader.ReadUInt16();
  // More than four bytes would not fit the 32-bit result. The loop below puts the lowest byte
  // first: 2C 01 gives 0x2C + 0x100 = 300.
  if (length == 0 || length > 4) reader.Fail();
  uint32_t type = 0;
  for (uint16_t i = 0; i < length; ++i) type |= static_cast<uint32_t>(reader.ReadByte()) << (8 * i);
  return static_cast<int>(type);
}

void TFIBQuery::PrepareAndExecute() {
  transaction_.CheckActive();
  const TClientApi& api = ClientApi();
  ISC_STATUS_ARRAY status;
  // The handle is allocated once and prepared anew for each later text, until FreeHandle or the
  // destructor drops it.
  if (handle_ == 0) {
    api.dsql_allocate_statement(status, database_.Handle(), &handle_);
    if (status[0] == 1 && status[1] != 0) handle_ = 0;
    CheckStatus(status);
  }
  const unsigned short dialect = database_.SQLDialect();
  output_.Reserve(output_.Capacity());
  api.dsql_prepare(status, transaction_.Handle(), &handle_, TextLength(text_), text_.c_str(),
                   dialect, output_.Get());
  CheckStatus(status);
  // The server's type decides from here on, not the first keyword, so a query that begins with
  // WITH still opens a cursor.
  const int type = StatementType();
  // Prepare reports the full column count even when the area is too small to describe them all;
  // the area is then enlarged and described again.
  if (output_.Count() > output_.Capacity()) {
    output_.Reserve(output_.Count());
    api.dsql_describe(status, &handle_, dialect, output_.Get());
    CheckStatus(status);
  }
  output_.AllocateBuffers();

  // Input parameters are never given by scripts: the server's own view of the text decides
  // whether it has any, and those stay NULL.
  const XSQLDA* input = nullptr;
  // At least one slot is reserved, so the library has an area in which to report the parameter
  // count.
  input_.Reserve(input_.Capacity() > 0 ? input_.Capacity() : 1);
  api.dsql_describe_bind(status, &handle_, dialect, input_.Get());
  CheckStatus(status);
  if (input_.Count() > 0) {
    if (input_.Count() > input_.Capacity()) {
      input_.Reserve(input_.Count());
      api.dsql_describe_bind(status, &handle_, dialect, input_.Get());
      CheckStatus(status);
    }
    input_.BindTexts(paramValues_);
    input = input_.Get();
  }

  switch (type) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
      api.dsql_execute(status, transaction_.Handle(), &handle_, dialect, input);
      CheckStatus(status);
      cursorOpen_ = true;
      eof_ = false;
      // Fetches the first row right away, so Eof is already true after an empty result.
      Next();
      break;
    // A procedure returns its single row straight into the output area, with no cursor to fetch
    // from or close.
    case isc_info_sql_stmt_exec_procedure:
      api.dsql_execute2(status, transaction_.Handle(), &handle_, dialect, input, output_.Get());
      CheckStatus(status);
      break;
    case isc_info_sql_stmt_commit:
      // Going through the transaction object clears its handle too; executing the statement
      // directly would leave Active true for a finished transaction.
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
  // Fetch returns 100 when the rows are used up, which is no error and so is tested before
  // CheckStatus. The cursor stays open until Close.
  if (result == 100) {
    eof_ = true;
    hasRow_ = false;
    return;
  }
  CheckStatus(status);
  hasRow_ = true;
}

TFIBField TFIBQuery::Field(size_t index) const {
  if (!hasRow_ || index >= static_cast<size_t>(output_.Count())) {
    throw EFIBClientError("Field index out of range: " + std::to_string(index) + ".");
  }
  return TFIBField(output_.Var(index));
}

std::optional<TFIBField> TFIBQuery::FindField(std::string_view name) const {
  // No current row and no such column look the same to the caller, so Eof has to be tested first
  // where the difference matters.
  if (!hasRow_) return std::nullopt;
  for (size_t i = 0; i < static_cast<size_t>(output_.Count()); ++i) {
    TFIBField field(output_.Var(i));
    if (SameTextAscii(field.Name(), name)) return field;
  }
  return std::nullopt;
}

}  // namespace zarvic
