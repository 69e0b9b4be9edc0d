/*
 * Talks to a Firebird server through the C calls of the client library and turns the replies into
 * rows of text or exceptions. A caller opens an attachment, starts a transaction on it and passes
 * both to the statement functions; PrepareAndRun then prepares, binds, runs and fetches, and
 * ColumnText converts the values. Library handles sit in owning objects where 0 means that nothing
 * is held, which is how destructors and moves know whether there is something to release. A
 * transaction has to end before its attachment is detached, so declare it after the attachment.
 * Failed calls are recognised in the status vector, read by StatusLines and thrown as
 * TClientError.
 */
#include "support/test_client.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace zarvic::testing {
namespace {

// Dialect 3: double quotes delimit identifiers, and DATE is a date without a time, which arrives
// as SQL_TYPE_DATE.
constexpr unsigned short kDialect = SQL_DIALECT_V6;

// Both tests are needed: a vector that carries only warnings also starts with 1, but has 0 as its
// error code and counts as success.
bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

void Check(const ISC_STATUS* status, const std::string& context) {
  if (Failed(status)) throw TClientError(context, StatusLines(status));
}

// The library takes the length in 16 bits. A text of 65,535 bytes passes its own length, one of
// 65,536 passes 0; a plain cast of 65,546 would give 10 and cut the statement short.
unsigned short SqlLength(const std::string& sql) {
  // 0 tells the client the text ends at its first NUL byte; used for very long statements.
  return sql.size() <= 0xFFFF ? static_cast<unsigned short>(sql.size()) : 0;
}

// An attach block: the version bytes, then each item as tag, length and value. A narrow block
// takes one length byte per value, a wide one (isc_dpb_version2) four, least significant first.
class TAttachBlock {
 public:
  // `wide` must agree with the version byte in `header`, because the reader of the block learns
  // the width of the length fields from that byte.
  TAttachBlock(std::vector<char> header, bool wide) : bytes_(std::move(header)), wide_(wide) {}

  // Appends one item. A value of 300 bytes in a wide block gets the length bytes 44, 1, 0, 0 (44 +
  // 1 * 256).
  void Add(char tag, const std::string& value) {
    // A longer value would have its length cut to the low byte, and the rest of it would be read
    // as further items. This raises std::invalid_argument, not TClientError, so the functions that
    // collect failure lines let it through to the caller.
    if (!wide_ && value.size() > 255) {
      throw std::invalid_argument("attach value of " + std::to_string(value.size()) +
                                  " bytes where at most 255 fit");
    }
    bytes_.push_back(tag);
    for (size_t i = 0; i < (wide_ ? 4u : 1u); ++i) {
      bytes_.push_back(static_cast<char>((value.size() >> (8 * i)) & 0xFF));
    }
    bytes_.insert(bytes_.end(), value.begin(), value.end());
  }

  const char* Data() const { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
  bool wide_;
};

TAttachBlock DatabaseBlock(const TAttachParams& params) {
  // The version byte and the width flag come from the same field, which keeps them in step.
  TAttachBlock block({params.wideLengths ? char{isc_dpb_version2} : char{isc_dpb_version1}},
                     params.wideLengths);
  block.Add(isc_dpb_user_name, params.user);
  block.Add(isc_dpb_password, params.password);
  if (!params.charset.empty()) block.Add(isc_dpb_lc_ctype, params.charset);
  return block;
}

TAttachBlock ServiceBlock(const std::string& user, const std::string& password) {
  // A service block opens with two version bytes and uses one-byte lengths here, so the limit of
  // 255 bytes applies to both the user and the password.
  TAttachBlock block({isc_spb_version, isc_spb_current_version}, false);
  block.Add(isc_spb_user_name, user);
  block.Add(isc_spb_password, password);
  return block;
}

// A statement handle, dropped when the object dies.
class TStatement {
 public:
  // Only allocates the handle, on the attachment and without a transaction; PrepareAndRun prepares
  // the text into it. `sql` serves the error message, which is why a failure here already reads as
  // a failed prepare.
  TStatement(TClientAttachment& attachment, const std::string& sql) {
    ISC_STATUS_ARRAY status;
    isc_dsql_allocate_statement(status, attachment.Handle(), &handle_);
    Check(status, "Prepare failed: " + sql);
  }
  ~TStatement() {
    // Dropping also closes a cursor that is still open, so a fetch that throws halfway leaves
    // nothing behind. The status is discarded because a destructor must not throw.
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) isc_dsql_free_statement(ignored, &handle_, DSQL_drop);
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  isc_stmt_handle* Handle() { return &handle_; }

 private:
  isc_stmt_handle handle_ = 0;
};

// The output descriptor and the buffers it points into.
class TOutputArea {
 public:
  explicit TOutputArea(short columns) { Resize(columns); }

  // XSQLDA ends in an array of column entries whose length is known only at run time, so it lives
  // in a byte vector. The pointer is good only until the next Resize.
  XSQLDA* Sqlda() { return reinterpret_cast<XSQLDA*>(sqlda_.data()); }

  // Starts an empty descriptor with room for `columns` entries. Earlier descriptions and bindings
  // are lost, so the statement must be described again, and Bind called after that.
  void Resize(short columns) {
    // XSQLDA already contains one column entry, and XSQLDA_LENGTH(0) would come out smaller than
    // the structure itself.
    const short count = columns < 1 ? 1 : columns;
    sqlda_.assign(XSQLDA_LENGTH(count), 0);
    Sqlda()->version = SQLDA_VERSION1;
    Sqlda()->sqln = count;
  }

  // Gives each described column a value buffer and a NULL indicator. Call it once sqld and the
  // column lengths are final, and before the statement runs, because the library writes through
  // these pointers.
  void Bind() {
    XSQLDA* sqlda = Sqlda();
    // Both vectors get their full size before addresses are taken; growing them inside the loop
    // could move the elements and leave the descriptor with dangling pointers.
    buffers_.assign(sqlda->sqld, {});
    indicators_.assign(sqlda->sqld, 0);
    for (short i = 0; i < sqlda->sqld; ++i) {
      XSQLVAR& var = sqlda->sqlvar[i];
      // Room for the length word of VARCHAR values and the widest value of any type.
      buffers_[i].assign(static_cast<std::size_t>(var.sqllen) + sizeof(ISC_QUAD) + 2, 0);
      var.sqldata = buffers_[i].data();
      var.sqlind = &indicators_[i];
    }
  }

 private:
  std::vector<char> sqlda_;
  std::vector<std::vector<char>> buffers_;
  std::vector<short> indicators_;
};

// Copies the bytes instead of casting the pointer: a column buffer is plain char storage, with no
// promise of the alignment or the type of T.
template <typename T>
T Load(const char* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// Firebird 4.0's INT128 (SUM of BIGINT gives one, for instance); the 3.0 headers do not name it.
constexpr short kSqlInt128 = 32752;
// The __extension__ marker keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ using TInt128 = __int128;

// Writes value * 10^scale without going through floating point. 12345 with scale -2 gives
// "123.45", and 7 with scale 2 gives "700".
std::string ScaledInteger(TInt128 value, short scale) {
  const bool negative = value < 0;
  // Negation is done on the unsigned type, because the smallest signed value has no positive
  // counterpart and negating it directly would overflow.
  __extension__ unsigned __int128 magnitude =
      negative ? 0 - static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  // The loop body runs at least once, so zero yields "0" and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (scale > 0) {
    digits.append(static_cast<std::size_t>(scale), '0');
  } else if (scale < 0) {
    const std::size_t places = static_cast<std::size_t>(-scale);
    // Pads so that one digit is left before the point: 5 with scale -2 becomes "005" and then
    // "0.05".
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, ".");
  }
  return negative ? "-" + digits : digits;
}

// The decoded year counts from 1900 and the month from 0, so tm_year 124, tm_mon 1 and tm_mday 5
// give "2024-02-05".
std::string DateText(const ISC_DATE& date) {
  tm parts{};
  isc_decode_sql_date(&date, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

// ISC_TIME counts ten-thousandths of a second, and tm has no place for the fraction, so it is
// taken from the raw value: 36,001,250 gives "01:00:00.1250".
std::string TimeText(const ISC_TIME& time) {
  tm parts{};
  isc_decode_sql_time(&time, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%04u", parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<unsigned>(time % ISC_TIME_SECONDS_PRECISION));
  return text;
}

// to_chars ignores the locale and gives the shortest digits that read back to the same double. It
// writes no closing NUL, so the string is built from the end pointer.
std::string DoubleText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Reads the blob segment by segment and joins the pieces with nothing between them. It needs the
// transaction to be still active, so the blobs of a row are read while the row is being converted.
std::string BlobText(TClientAttachment& attachment, TClientTransaction& transaction, ISC_QUAD id) {
  ISC_STATUS_ARRAY status;
  isc_blob_handle blob = 0;
  isc_open_blob2(status, attachment.Handle(), transaction.Handle(), &blob, &id, 0, nullptr);
  Check(status, "Cannot open a blob");
  std::string text;
  char segment[8192];
  for (;;) {
    unsigned short length = 0;
    const ISC_STATUS result = isc_get_segment(status, &blob, &length, sizeof segment, segment);
    // isc_segment is no failure: the segment was longer than the buffer and the next call
    // continues it. A segment of 10,000 bytes arrives as 8,192 and then 1,808.
    if (result != 0 && result != isc_segment) {
      if (result == isc_segstr_eof) break;
      // The lines are read before the blob is closed, and the close gets its own status array, so
      // the exception reports the read error and not the outcome of the close.
      const std::vector<std::string> lines = StatusLines(status);
      ISC_STATUS_ARRAY closeStatus;
      isc_close_blob(closeStatus, &blob);
      throw TClientError("Cannot read a blob", lines);
    }
    text.append(segment, length);
  }
  isc_close_blob(status, &blob);
  Check(status, "Cannot close a blob");
  return text;
}

// Converts one bound column of the current row. Types without a case raise an error, so a test
// cannot mistake an unread value for NULL or an empty text.
std::optional<std::string> ColumnText(const XSQLVAR& var, TClientAttachment& attachment,
                                      TClientTransaction& transaction) {
  // The low bit of sqltype says that the column may be NULL, and a negative indicator says that it
  // is. The switch masks that bit off, so one case serves both forms of a type.
  if ((var.sqltype & 1) != 0 && *var.sqlind < 0) return std::nullopt;
  const char* data = var.sqldata;
  switch (var.sqltype & ~1) {
    case SQL_TEXT:
      return std::string(data, static_cast<std::size_t>(var.sqllen));
    case SQL_VARYING:
      // A VARCHAR buffer starts with a two-byte length; the text follows it and has no terminator.
      return std::string(data + 2, Load<unsigned short>(data));
    case SQL_SHORT:
      return ScaledInteger(Load<short>(data), var.sqlscale);
    case SQL_LONG:
      return ScaledInteger(Load<ISC_LONG>(data), var.sqlscale);
    case SQL_INT64:
      return ScaledInteger(Load<ISC_INT64>(data), var.sqlscale);
    case kSqlInt128:
      return ScaledInteger(Load<TInt128>(data), var.sqlscale);
    case SQL_FLOAT:
      return DoubleText(Load<float>(data));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return DoubleText(Load<double>(data));
    case SQL_BOOLEAN:
      return Load<FB_BOOLEAN>(data) != 0 ? "TRUE" : "FALSE";
    case SQL_TYPE_DATE:
      return DateText(Load<ISC_DATE>(data));
    case SQL_TYPE_TIME:
      return TimeText(Load<ISC_TIME>(data));
    case SQL_TIMESTAMP: {
      const auto stamp = Load<ISC_TIMESTAMP>(data);
      return DateText(stamp.timestamp_date) + " " + TimeText(stamp.timestamp_time);
    }
    case SQL_BLOB:
      return BlobText(attachment, transaction, Load<ISC_QUAD>(data));
    case SQL_NULL:
      return std::nullopt;
    default:
      throw std::runtime_error(
          "Column " + std::string(var.aliasname, var.aliasname_length) +
          " has a type the test client cannot read: " + std::to_string(var.sqltype));
  }
}

// Asks the server for the kind of a prepared statement. The reply is the item byte, a two-byte
// length and the value, low bytes first: after the item, 4 0 1 0 0 0 means length 4 and type 1, a
// select.
int StatementType(TStatement& statement, const std::string& sql) {
  const char request[] = {isc_info_sql_stmt_type};
  char reply[16] = {};
  ISC_STATUS_ARRAY status;
  isc_dsql_sql_info(status, statement.Handle(), sizeof request, request, sizeof reply, reply);
  Check(status, "Prepare failed: " + sql);
  if (reply[0] != isc_info_sql_stmt_type) {
    throw std::runtime_error("Bad statement type reply for: " + sql);
  }
  const short length = static_cast<short>(isc_vax_integer(reply + 1, 2));
  return static_cast<int>(isc_vax_integer(reply + 3, length));
}

}  // namespace

std::vector<std::string> StatusLines(const ISC_STATUS* status) {
  std::vector<std::string> lines;
  if (!Failed(status)) return lines;
  // fb_interpret moves the cursor to the next message on each call and returns 0 at the end.
  // Working on a copy leaves the caller's pointer at the start of the vector.
  const ISC_STATUS* cursor = status;
  char buffer[1024];
  for (;;) {
    const ISC_LONG length = fb_interpret(buffer, sizeof buffer, &cursor);
    if (length <= 0) break;
    lines.emplace_back(buffer, static_cast<size_t>(length));
  }
  return lines;
}

namespace {

// The context "Commit failed" with the lines "a" and "b" gives three lines of text; with no lines
// it gives the context alone.
std::string ErrorText(const std::string& context, const std::vector<std::string>& lines) {
  std::string text = context;
  for (const std::string& line : lines) text += "\n" + line;
  return text;
}

}  // namespace

// The base class is initialised before the member, so ErrorText still sees the full `lines` that
// are moved afterwards.
TClientError::TClientError(const std::string& context, std::vector<std::string> lines)
    : std::runtime_error(ErrorText(context, lines)), lines_(std::move(lines)) {}

// ---- TClientAttachment

TClientAttachment::TClientAttachment(const std::string& connectionString,
                                     const TAttachParams& params) {
  // The block is a local object that must live through the attach call, since the library receives
  // a pointer into it.
  const TAttachBlock block = DatabaseBlock(params);
  ISC_STATUS_ARRAY status;
  isc_attach_database(status, static_cast<short>(connectionString.size()), connectionString.c_str(),
                      &handle_, static_cast<short>(block.Size()), block.Data());
  if (Failed(status)) {
    handle_ = 0;
    throw TClientError("Cannot attach " + connectionString, StatusLines(status));
  }
}

// CREATE DATABASE runs with both handles at 0: there is no attachment yet, and the call fills in
// the new one.
TClientAttachment TClientAttachment::Create(const std::string& sql) {
  TClientAttachment attachment;
  ISC_STATUS_ARRAY status;
  isc_tr_handle transaction = 0;
  isc_dsql_execute_immediate(status, &attachment.handle_, &transaction, SqlLength(sql), sql.c_str(),
                             kDialect, nullptr);
  if (Failed(status)) {
    // `attachment` is already a complete object, so its destructor runs during the throw; 0 tells
    // it there is nothing to detach.
    attachment.handle_ = 0;
    throw TClientError("Execute failed: " + sql, StatusLines(status));
  }
  return attachment;
}

TClientAttachment::~TClientAttachment() {
  ISC_STATUS_ARRAY ignored;
  if (handle_ != 0) isc_detach_database(ignored, &handle_);
}

TClientAttachment::TClientAttachment(TClientAttachment&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)) {}

TClientAttachment& TClientAttachment::operator=(TClientAttachment&& other) noexcept {
  // Without this test a move onto itself would detach the attachment that it is meant to keep. An
  // error from detaching the old one is dropped, as the operator is noexcept.
  if (this != &other) {
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) isc_detach_database(ignored, &handle_);
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

void TClientAttachment::Detach() {
  ISC_STATUS_ARRAY status;
  isc_detach_database(status, &handle_);
  // Cleared before Check, so that after a throw the destructor does not try the same handle again.
  handle_ = 0;
  Check(status, "Cannot detach");
}

// A failed drop, for instance while others are attached, can leave this attachment open, so it is
// detached before the error is raised. The database then still exists.
void TClientAttachment::Drop() {
  ISC_STATUS_ARRAY status;
  isc_drop_database(status, &handle_);
  if (Failed(status)) {
    // Read before the next client call, because the status vector refers to its strings by
    // pointer.
    const std::vector<std::string> lines = StatusLines(status);
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) isc_detach_database(ignored, &handle_);
    handle_ = 0;
    throw TClientError("Cannot drop the database", lines);
  }
  handle_ = 0;
}

// ---- TClientTransaction

TClientTransaction::TClientTransaction(TClientAttachment& attachment, TKind kind) {
  static char kNoWaitReadCommitted[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait,
                                        isc_tpb_rec_version, isc_tpb_read_committed};
  ISC_STATUS_ARRAY status;
  if (kind == TKind::kNoWaitReadCommitted) {
    isc_start_transaction(status, &handle_, 1, attachment.Handle(),
                          static_cast<unsigned short>(sizeof kNoWaitReadCommitted),
                          kNoWaitReadCommitted);
  } else {
    // An empty parameter block selects the library's defaults. The 1 is the number of databases
    // that take part.
    isc_start_transaction(status, &handle_, 1, attachment.Handle(), 0, nullptr);
  }
  if (Failed(status)) {
    handle_ = 0;
    throw TClientError("Cannot start a transaction", StatusLines(status));
  }
}

TClientTransaction::TClientTransaction(TClientAttachment& attachment,
                                       const std::string& parameterBlock) {
  ISC_STATUS_ARRAY status;
  isc_start_transaction(status, &handle_, 1, attachment.Handle(),
                        static_cast<unsigned short>(parameterBlock.size()), parameterBlock.data());
  if (Failed(status)) {
    handle_ = 0;
    throw TClientError("Cannot start a transaction", StatusLines(status));
  }
}

TClientTransaction TClientTransaction::ReservingForWrite(TClientAttachment& attachment,
                                                         const std::string& table) {
  // The reservation is the lock item, one length byte, the table name and the sharing mode. For
  // BULK that is isc_tpb_lock_write, 4, the four letters and isc_tpb_shared, which still lets
  // other transactions write to the table.
  std::string block = {isc_tpb_version3,    isc_tpb_write,      isc_tpb_wait,
                       isc_tpb_concurrency, isc_tpb_lock_write, static_cast<char>(table.size())};
  block += table;
  block += static_cast<char>(isc_tpb_shared);
  return TClientTransaction(attachment, block);
}

// A test that throws before Commit therefore leaves no changes and no locks behind.
TClientTransaction::~TClientTransaction() {
  ISC_STATUS_ARRAY ignored;
  if (handle_ != 0) isc_rollback_transaction(ignored, &handle_);
}

TClientTransaction::TClientTransaction(TClientTransaction&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)) {}

// A failed commit leaves the transaction active on the server with its locks, so it is rolled back
// here. The lines of the commit error are saved first, and the rollback writes to a separate
// status array.
void TClientTransaction::Commit() {
  ISC_STATUS_ARRAY status;
  isc_commit_transaction(status, &handle_);
  if (Failed(status)) {
    const std::vector<std::string> lines = StatusLines(status);
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) isc_rollback_transaction(ignored, &handle_);
    handle_ = 0;
    throw TClientError("Commit failed", lines);
  }
  handle_ = 0;
}

// ---- Statements

void ExecuteImmediate(TClientAttachment& attachment, TClientTransaction& transaction,
                      const std::string& sql) {
  ISC_STATUS_ARRAY status;
  // The null descriptor means no input parameters, so a statement with "?" markers cannot be run
  // this way. Rows are not returned either; use PrepareAndRun for those.
  isc_dsql_execute_immediate(status, attachment.Handle(), transaction.Handle(), SqlLength(sql),
                             sql.c_str(), kDialect, nullptr);
  Check(status, "Execute failed: " + sql);
}

TRows PrepareAndRun(TClientAttachment& attachment, TClientTransaction& transaction,
                    const std::string& sql) {
  TStatement statement(attachment, sql);
  // Room for 20 columns spares most statements a second call; it is not a limit.
  TOutputArea output(20);
  ISC_STATUS_ARRAY status;
  isc_dsql_prepare(status, transaction.Handle(), statement.Handle(), SqlLength(sql), sql.c_str(),
                   kDialect, output.Sqlda());
  Check(status, "Prepare failed: " + sql);
  // With too little room the prepare still reports the true count in sqld but cannot describe all
  // columns. For 25 columns the area grows from 20 to 25 entries and the statement is described
  // again.
  if (output.Sqlda()->sqld > output.Sqlda()->sqln) {
    output.Resize(output.Sqlda()->sqld);
    isc_dsql_describe(status, statement.Handle(), SQLDA_VERSION1, output.Sqlda());
    Check(status, "Prepare failed: " + sql);
  }
  output.Bind();
  // Taken only now, because Resize may have moved the descriptor.
  XSQLDA* sqlda = output.Sqlda();

  // The buffers hold one row at a time and the next fetch overwrites them, so each row is copied
  // to text at once.
  auto readRow = [&]() {
    TRow row;
    for (short i = 0; i < sqlda->sqld; ++i) {
      row.push_back(ColumnText(sqlda->sqlvar[i], attachment, transaction));
    }
    return row;
  };

  TRows rows;
  const int type = StatementType(statement, sql);
  if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
    isc_dsql_execute(status, transaction.Handle(), statement.Handle(), SQLDA_VERSION1, nullptr);
    Check(status, "Execute failed: " + sql);
    for (;;) {
      const ISC_STATUS fetched = isc_dsql_fetch(status, statement.Handle(), SQLDA_VERSION1, sqlda);
      // 100 is the end of the rows and not an error, so it is tested before the status.
      if (fetched == 100) break;
      Check(status, "Fetch failed: " + sql);
      rows.push_back(readRow());
    }
  } else {
    // No cursor is opened here: the single returned row goes straight into the bound buffers
    // during the call. A statement without output columns passes null and yields no rows.
    isc_dsql_execute2(status, transaction.Handle(), statement.Handle(), SQLDA_VERSION1, nullptr,
                      sqlda->sqld > 0 ? sqlda : nullptr);
    Check(status, "Execute failed: " + sql);
    if (sqlda->sqld > 0) rows.push_back(readRow());
  }
  return rows;
}

// ---- Attach failures

namespace {

// On success the attachment is detached as the try block ends, and the empty result tells the
// caller that the attach worked.
std::vector<std::string> DatabaseAttachFailureLines(const std::string& connectionString,
                                                    const TAttachParams& params) {
  try {
    TClientAttachment attachment(connectionString, params);
  } catch (const TClientError& error) {
    return error.Lines();
  }
  return {};
}

}  // namespace

// Uses one-byte lengths, so a user or password over 255 bytes raises std::invalid_argument before
// the server is contacted; the wide variant sends it.
std::vector<std::string> AttachFailureLines(const std::string& connectionString,
                                            const std::string& user, const std::string& password) {
  return DatabaseAttachFailureLines(connectionString, {user, password, "WIN1250", false});
}

std::vector<std::string> WideAttachFailureLines(const std::string& connectionString,
                                                const std::string& user,
                                                const std::string& password) {
  return DatabaseAttachFailureLines(connectionString, {user, password, "WIN1250", true});
}

// ---- TClientServiceAttachment

TClientServiceAttachment::TClientServiceAttachment(const std::string& host, const std::string& user,
                                                   const std::string& password) {
  const TAttachBlock block = ServiceBlock(user, password);
  // The server finds the service manager by this fixed name after the host: "db1" gives
  // "db1:service_mgr".
  const std::string service = host + ":service_mgr";
  ISC_STATUS_ARRAY status;
  isc_service_attach(status, static_cast<unsigned short>(service.size()), service.c_str(), &handle_,
                     static_cast<unsigned short>(block.Size()), block.Data());
  if (Failed(status)) {
    handle_ = 0;
    throw TClientError("Cannot attach " + service, StatusLines(status));
  }
}

TClientServiceAttachment::~TClientServiceAttachment() {
  ISC_STATUS_ARRAY ignored;
  if (handle_ != 0) isc_service_detach(ignored, &handle_);
}

TClientServiceAttachment::TClientServiceAttachment(TClientServiceAttachment&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)) {}

// Only TClientError is turned into lines; other exceptions, such as the one for an overlong value,
// pass through.
std::vector<std::string> ServiceAttachFailureLines(const std::string& host, const std::string& user,
                                                   const std::string& password) {
  try {
    TClientServiceAttachment attachment(host, user, password);
  } catch (const TClientError& error) {
    return error.Lines();
  }
  return {};
}

}  // namespace zarvic::testing
