#include "support/live_server.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/helpers.h"

namespace zarvic::testing {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kUser = "SYSDBA";
constexpr const char* kPasswordFile = "/etc/firebird/3.0/SYSDBA.password";
constexpr const char* kDefaultDataDir = "/var/lib/firebird/3.0/data";
constexpr const char* kDefaultBackupDir = "/var/lib/firebird/3.0/backup";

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
  const std::string path = credentials.dataDir + "/" + UniqueFileStem("zarvic_test") + ".fdb";
  std::string sql = "CREATE DATABASE " + SqlText(std::string(kHost) + ":" + path) + " USER " +
                    SqlText(credentials.user) + " PASSWORD " + SqlText(credentials.password);
  if (options_.pageSize != 0) sql += " PAGE_SIZE " + std::to_string(options_.pageSize);
  if (!options_.charset.empty()) sql += " DEFAULT CHARACTER SET " + options_.charset;

  // The statement holds the password: the error names the file instead.
  TClientAttachment attachment = [&] {
    try {
      return TClientAttachment::Create(sql);
    } catch (const TClientError& error) {
      throw TClientError("Cannot create the test database " + path, error.Lines());
    }
  }();
  path_ = path;
  try {
    attachment.Detach();
  } catch (const TClientError& error) {
    // The constructor fails, so no destructor will drop the new file: drop it here.
    DropQuietly();
    throw TClientError("Cannot detach from the new test database " + path, error.Lines());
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

TClientAttachment TTestDatabase::Attach() const {
  const TServerCredentials credentials = ServerCredentials();
  return TClientAttachment(ConnectionString(),
                           {credentials.user, credentials.password, options_.connectionCharset});
}

void TTestDatabase::Execute(const std::string& sql) const {
  TClientAttachment attachment = Attach();
  TClientTransaction transaction(attachment);
  ExecuteImmediate(attachment, transaction, sql);
  transaction.Commit();
}

TRows TTestDatabase::QueryStrings(const std::string& sql) const {
  TClientAttachment attachment = Attach();
  TClientTransaction transaction(attachment);
  TRows rows = PrepareAndRun(attachment, transaction, sql);
  transaction.Commit();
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
  Attach().Drop();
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
