#include "support/live_server.h"

#include <ibase.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zarvic::testing {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kUser = "SYSDBA";
constexpr const char* kPasswordFile = "/etc/firebird/3.0/SYSDBA.password";
constexpr const char* kDefaultDataDir = "/var/lib/firebird/3.0/data";
constexpr const char* kDefaultBackupDir = "/var/lib/firebird/3.0/backup";
constexpr unsigned short kDialect = SQL_DIALECT_V6;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The value of ISC_PASSWORD=... in the package's shell-style file, quotes removed.
std::optional<std::string> PasswordFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string key = "ISC_PASSWORD=";
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

// Every line fb_interpret gives for the status vector, each after a line break.
std::string StatusText(const ISC_STATUS* status) {
  std::string text;
  const ISC_STATUS* cursor = status;
  char buffer[1024];
  while (fb_interpret(buffer, sizeof buffer, &cursor) != 0) {
    text += "\n";
    text += buffer;
  }
  return text;
}

[[noreturn]] void RaiseStatus(const std::string& context, const ISC_STATUS* status) {
  throw std::runtime_error(context + StatusText(status));
}

void Check(const ISC_STATUS* status, const std::string& context) {
  if (status[0] == 1 && status[1] != 0) RaiseStatus(context, status);
}

std::vector<char> BuildDpb(const TServerCredentials& credentials,
                           const std::string& connectionCharset) {
  std::vector<char> dpb{isc_dpb_version1};
  auto add = [&dpb](char tag, const std::string& value) {
    if (value.size() > 255) throw std::runtime_error("DPB value too long");
    dpb.push_back(tag);
    dpb.push_back(static_cast<char>(value.size()));
    dpb.insert(dpb.end(), value.begin(), value.end());
  };
  add(isc_dpb_user_name, credentials.user);
  add(isc_dpb_password, credentials.password);
  if (!connectionCharset.empty()) add(isc_dpb_lc_ctype, connectionCharset);
  return dpb;
}

unsigned short SqlLength(const std::string& sql) {
  // 0 tells the client the text ends at its first NUL byte; used for very long statements.
  return sql.size() <= 0xFFFF ? static_cast<unsigned short>(sql.size()) : 0;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

class TAttachment {
 public:
  TAttachment(const std::string& connectionString, const TDatabaseOptions& options) {
    const std::vector<char> dpb = BuildDpb(ServerCredentials(), options.connectionCharset);
    ISC_STATUS_ARRAY status;
    isc_attach_database(status, 0, connectionString.c_str(), &handle_,
                        static_cast<short>(dpb.size()), dpb.data());
    Check(status, "Cannot attach " + connectionString);
  }
  ~TAttachment() {
    if (handle_ != 0) {
      ISC_STATUS_ARRAY status;
      isc_detach_database(status, &handle_);
    }
  }
  TAttachment(const TAttachment&) = delete;
  TAttachment& operator=(const TAttachment&) = delete;

  isc_db_handle* Handle() { return &handle_; }

  void Drop(const std::string& context) {
    ISC_STATUS_ARRAY status;
    isc_drop_database(status, &handle_);
    Check(status, context);
    handle_ = 0;
  }

 private:
  isc_db_handle handle_ = 0;
};

// Rolls back unless committed.
class TTransaction {
 public:
  explicit TTransaction(TAttachment& attachment) {
    ISC_STATUS_ARRAY status;
    isc_start_transaction(status, &handle_, 1, attachment.Handle(), 0, nullptr);
    Check(status, "Cannot start a transaction");
  }
  ~TTransaction() {
    if (handle_ != 0) {
      ISC_STATUS_ARRAY status;
      isc_rollback_transaction(status, &handle_);
    }
  }
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  isc_tr_handle* Handle() { return &handle_; }

  void Commit(const std::string& context) {
    ISC_STATUS_ARRAY status;
    isc_commit_transaction(status, &handle_);
    Check(status, context);
    handle_ = 0;
  }

 private:
  isc_tr_handle handle_ = 0;
};

class TStatement {
 public:
  explicit TStatement(TAttachment& attachment) {
    ISC_STATUS_ARRAY status;
    isc_dsql_allocate_statement(status, attachment.Handle(), &handle_);
    Check(status, "Cannot allocate a statement");
  }
  ~TStatement() {
    if (handle_ != 0) {
      ISC_STATUS_ARRAY status;
      isc_dsql_free_statement(status, &handle_, DSQL_drop);
    }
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

  XSQLDA* Sqlda() { return reinterpret_cast<XSQLDA*>(sqlda_.data()); }

  void Resize(short columns) {
    const short count = columns < 1 ? 1 : columns;
    sqlda_.assign(XSQLDA_LENGTH(count), 0);
    Sqlda()->version = SQLDA_VERSION1;
    Sqlda()->sqln = count;
  }

  void Bind() {
    XSQLDA* sqlda = Sqlda();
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

template <typename T>
T Load(const char* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

std::string ScaledInteger(long long value, short scale) {
  const bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                          : static_cast<unsigned long long>(value);
  std::string digits = std::to_string(magnitude);
  if (scale > 0) {
    digits.append(static_cast<std::size_t>(scale), '0');
  } else if (scale < 0) {
    const std::size_t places = static_cast<std::size_t>(-scale);
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, ".");
  }
  return negative ? "-" + digits : digits;
}

std::string DateText(const ISC_DATE& date) {
  tm parts{};
  isc_decode_sql_date(&date, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

std::string TimeText(const ISC_TIME& time) {
  tm parts{};
  isc_decode_sql_time(&time, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%04u", parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<unsigned>(time % ISC_TIME_SECONDS_PRECISION));
  return text;
}

std::string DoubleText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string BlobText(TAttachment& attachment, TTransaction& transaction, ISC_QUAD id) {
  ISC_STATUS_ARRAY status;
  isc_blob_handle blob = 0;
  isc_open_blob2(status, attachment.Handle(), transaction.Handle(), &blob, &id, 0, nullptr);
  Check(status, "Cannot open a blob");
  std::string text;
  char segment[8192];
  for (;;) {
    unsigned short length = 0;
    const ISC_STATUS result = isc_get_segment(status, &blob, &length, sizeof segment, segment);
    if (result != 0 && result != isc_segment) {
      if (result == isc_segstr_eof) break;
      ISC_STATUS_ARRAY closeStatus;
      isc_close_blob(closeStatus, &blob);
      RaiseStatus("Cannot read a blob", status);
    }
    text.append(segment, length);
  }
  isc_close_blob(status, &blob);
  Check(status, "Cannot close a blob");
  return text;
}

std::optional<std::string> ColumnText(const XSQLVAR& var, TAttachment& attachment,
                                      TTransaction& transaction) {
  if ((var.sqltype & 1) != 0 && *var.sqlind < 0) return std::nullopt;
  const char* data = var.sqldata;
  switch (var.sqltype & ~1) {
    case SQL_TEXT:
      return std::string(data, static_cast<std::size_t>(var.sqllen));
    case SQL_VARYING:
      return std::string(data + 2, Load<unsigned short>(data));
    case SQL_SHORT:
      return ScaledInteger(Load<short>(data), var.sqlscale);
    case SQL_LONG:
      return ScaledInteger(Load<ISC_LONG>(data), var.sqlscale);
    case SQL_INT64:
      return ScaledInteger(Load<ISC_INT64>(data), var.sqlscale);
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
          " has a type the test fixture cannot read: " + std::to_string(var.sqltype));
  }
}

int StatementType(TStatement& statement) {
  const char request[] = {isc_info_sql_stmt_type};
  char reply[16] = {};
  ISC_STATUS_ARRAY status;
  isc_dsql_sql_info(status, statement.Handle(), sizeof request, request, sizeof reply, reply);
  Check(status, "Cannot read the statement type");
  if (reply[0] != isc_info_sql_stmt_type) throw std::runtime_error("Bad statement info reply");
  const short length = static_cast<short>(isc_vax_integer(reply + 1, 2));
  return static_cast<int>(isc_vax_integer(reply + 3, length));
}

std::string UniqueFileStem() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  char text[64];
  std::snprintf(text, sizeof text, "zarvic_test_%ld_%u_%08x", static_cast<long>(getpid()),
                ++counter, static_cast<unsigned>(device()));
  return text;
}

}  // namespace

TServerCredentials ServerCredentials() {
  TServerCredentials credentials;
  credentials.host = kHost;
  credentials.user = kUser;
  credentials.dataDir = EnvOr("ZARVIC_TEST_DATA_DIR", kDefaultDataDir);
  credentials.backupDir = EnvOr("ZARVIC_TEST_BACKUP_DIR", kDefaultBackupDir);
  if (const char* password = std::getenv("ZARVIC_TEST_PASSWORD"); password != nullptr) {
    credentials.password = password;
  } else if (auto stored = PasswordFromFile(kPasswordFile)) {
    credentials.password = *stored;
  } else {
    throw std::runtime_error(std::string("No SYSDBA password: set ZARVIC_TEST_PASSWORD or make ") +
                             kPasswordFile + " (ISC_PASSWORD=...) readable");
  }
  return credentials;
}

TTestDatabase::TTestDatabase(TDatabaseOptions options) : options_(std::move(options)) {
  const TServerCredentials credentials = ServerCredentials();
  const std::string path = credentials.dataDir + "/" + UniqueFileStem() + ".fdb";
  std::string sql = "CREATE DATABASE " + Quoted(std::string(kHost) + ":" + path) + " USER " +
                    Quoted(credentials.user) + " PASSWORD " + Quoted(credentials.password);
  if (options_.pageSize != 0) sql += " PAGE_SIZE " + std::to_string(options_.pageSize);
  if (!options_.charset.empty()) sql += " DEFAULT CHARACTER SET " + options_.charset;

  ISC_STATUS_ARRAY status;
  isc_db_handle database = 0;
  isc_tr_handle transaction = 0;
  isc_dsql_execute_immediate(status, &database, &transaction, SqlLength(sql), sql.c_str(), kDialect,
                             nullptr);
  Check(status, "Cannot create the test database " + path);
  path_ = path;
  isc_detach_database(status, &database);
  if (status[0] == 1 && status[1] != 0) {
    // The constructor fails, so no destructor will drop the new file: drop it here.
    const std::string reason = StatusText(status);
    DropQuietly();
    throw std::runtime_error("Cannot detach from the new test database " + path + reason);
  }
}

TTestDatabase::~TTestDatabase() { DropQuietly(); }

TTestDatabase::TTestDatabase(TTestDatabase&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      options_(std::move(other.options_)),
      companions_(std::exchange(other.companions_, {})) {}

TTestDatabase& TTestDatabase::operator=(TTestDatabase&& other) noexcept {
  if (this != &other) {
    DropQuietly();
    path_ = std::exchange(other.path_, {});
    options_ = std::move(other.options_);
    companions_ = std::exchange(other.companions_, {});
  }
  return *this;
}

std::string TTestDatabase::ConnectionString() const { return std::string(kHost) + ":" + path_; }

void TTestDatabase::Execute(const std::string& sql) const {
  TAttachment attachment(ConnectionString(), options_);
  TTransaction transaction(attachment);
  ISC_STATUS_ARRAY status;
  isc_dsql_execute_immediate(status, attachment.Handle(), transaction.Handle(), SqlLength(sql),
                             sql.c_str(), kDialect, nullptr);
  Check(status, "Execute failed: " + sql);
  transaction.Commit("Commit failed after: " + sql);
}

TRows TTestDatabase::QueryStrings(const std::string& sql) const {
  TAttachment attachment(ConnectionString(), options_);
  TTransaction transaction(attachment);
  TStatement statement(attachment);
  TOutputArea output(20);
  ISC_STATUS_ARRAY status;
  isc_dsql_prepare(status, transaction.Handle(), statement.Handle(), SqlLength(sql), sql.c_str(),
                   kDialect, output.Sqlda());
  Check(status, "Prepare failed: " + sql);
  if (output.Sqlda()->sqld > output.Sqlda()->sqln) {
    output.Resize(output.Sqlda()->sqld);
    isc_dsql_describe(status, statement.Handle(), SQLDA_VERSION1, output.Sqlda());
    Check(status, "Describe failed: " + sql);
  }
  output.Bind();
  XSQLDA* sqlda = output.Sqlda();

  auto readRow = [&]() {
    TRow row;
    for (short i = 0; i < sqlda->sqld; ++i) {
      row.push_back(ColumnText(sqlda->sqlvar[i], attachment, transaction));
    }
    return row;
  };

  TRows rows;
  const int type = StatementType(statement);
  if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
    isc_dsql_execute(status, transaction.Handle(), statement.Handle(), SQLDA_VERSION1, nullptr);
    Check(status, "Execute failed: " + sql);
    for (;;) {
      const ISC_STATUS fetched = isc_dsql_fetch(status, statement.Handle(), SQLDA_VERSION1, sqlda);
      if (fetched == 100) break;
      Check(status, "Fetch failed: " + sql);
      rows.push_back(readRow());
    }
  } else {
    // EXECUTE PROCEDURE, INSERT ... RETURNING: at most one row, given by the execution itself.
    isc_dsql_execute2(status, transaction.Handle(), statement.Handle(), SQLDA_VERSION1, nullptr,
                      sqlda->sqld > 0 ? sqlda : nullptr);
    Check(status, "Execute failed: " + sql);
    if (sqlda->sqld > 0) rows.push_back(readRow());
  }
  transaction.Commit("Commit failed after: " + sql);
  return rows;
}

long long TTestDatabase::QueryInt(const std::string& sql) const {
  const TRows rows = QueryStrings(sql);
  if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0].has_value()) {
    throw std::runtime_error("QueryInt expects one row with one non-NULL value: " + sql);
  }
  const std::string& text = *rows[0][0];
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw std::runtime_error("QueryInt got '" + text + "', not an integer: " + sql);
  }
  return value;
}

std::string TTestDatabase::CompanionPath(std::string_view suffix) {
  if (path_.empty()) throw std::logic_error("CompanionPath on a dropped test database");
  std::string path = path_.substr(0, path_.size() - 4) + std::string(suffix);
  bool known = false;
  for (const std::string& companion : companions_) known = known || companion == path;
  if (!known) companions_.push_back(path);
  return path;
}

void TTestDatabase::Drop() {
  if (path_.empty()) return;
  TAttachment attachment(ConnectionString(), options_);
  attachment.Drop("Cannot drop the test database " + path_);
  path_.clear();
  std::error_code ignored;
  for (const std::string& companion : companions_) std::filesystem::remove(companion, ignored);
  companions_.clear();
}

void TTestDatabase::DropQuietly() noexcept {
  if (path_.empty()) return;
  // An attachment that a killed child left behind may take a moment to go away on the server.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    try {
      Drop();
      return;
    } catch (...) {
    }
    std::error_code unseen;
    if (!std::filesystem::exists(path_, unseen) || unseen) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The server refused (or the file is damaged): remove the file itself, never leave it behind.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  for (const std::string& companion : companions_) std::filesystem::remove(companion, ignored);
  path_.clear();
  companions_.clear();
}

}  // namespace zarvic::testing
