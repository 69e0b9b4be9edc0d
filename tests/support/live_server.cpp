/*
 * Creates Firebird databases for tests through a separate client and removes them together with
 * the files made beside them. Settings come from the environment first and from a script's printed
 * output second; credentials are put together from them anew on each call, and attachments and
 * connection strings are built on those. A database object owns its file while its path_ is not
 * empty: construction sets it, a move hands it over, dropping clears it. Drop reports a failure to
 * its caller, while DropQuietly retries for a while and then deletes the files directly, for the
 * paths that must not raise.
 */
#include "support/live_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kUser = "SYSDBA";

// The NAME=VALUE lines that `bash scripts/firebird-env.sh --print` printed, run once.
const std::map<std::string, std::string>& PrintedServerSettings() {
  // A function-local static is initialised once, even with several threads calling. If the lambda
  // raises, the static stays uninitialised and the next call runs the script again.
  static const std::map<std::string, std::string> settings = [] {
    const std::string script = RepositoryRoot() + "/scripts/firebird-env.sh";
    const TProcessResult result =
        RunProgram({"bash", script, "--print"}, "", "", std::chrono::seconds(30));
    if (result.exitStatus != 0) {
      throw std::runtime_error("bash " + script + " --print failed (status " +
                               std::to_string(result.exitStatus) + "): " + result.stderrText);
    }
    std::map<std::string, std::string> printed;
    std::istringstream lines(result.stdoutText);
    std::string line;
    while (std::getline(lines, line)) {
      // Splits at the first "=", so a value may hold more of them: "A=b=c" stores "b=c" under "A".
      // Lines without "=" are skipped, and a name printed twice keeps its last value.
      const auto equals = line.find('=');
      if (equals != std::string::npos) printed[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return printed;
  }();
  return settings;
}

// An error while looking, such as a directory that may not be searched, counts as "not there"
// instead of raising.
bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The value of ISC_PASSWORD=... in the package's shell-style file, quotes removed.
std::optional<std::string> PasswordFromFile(const std::string& fileName) {
  // A file that cannot be opened yields no lines, so it ends in std::nullopt just like a file
  // without the key.
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string key = "ISC_PASSWORD=";
    const auto start = line.find_first_not_of(" \t");
    // The key must be the first thing after any leading blanks, so a line such as "#
    // ISC_PASSWORD=x" is passed over. The first matching line wins.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // Only a matching pair of quotes is removed: "'ab c'" gives "ab c", while "'ab" stays as
    // written. The size check keeps a lone quote from being taken as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string ServerSetting(const std::string& name) {
  // A variable that is set but empty counts as unset, and so does an empty printed value below.
  if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') {
    return value;
  }
  const auto& printed = PrintedServerSettings();
  if (const auto found = printed.find(name); found != printed.end() && !found->second.empty()) {
    return found->second;
  }
  throw std::runtime_error(name +
                           " is neither set nor printed by scripts/firebird-env.sh --print:" +
                           " run the tests through bash scripts/test.sh");
}

std::string FirebirdVersion() { return ServerSetting("ZARVIC_FIREBIRD"); }

// The fallback path is returned without checking that it exists.
std::string FirebirdProgram(const std::string& name) {
  const std::string versioned = "/usr/lib/firebird/" + FirebirdVersion() + "/bin/" + name;
  return Exists(versioned) ? versioned : "/usr/sbin/" + name;
}

TServerCredentials ServerCredentials() {
  TServerCredentials credentials;
  credentials.host = ServerSetting("ZARVIC_TEST_HOST");
  credentials.user = kUser;
  credentials.dataDir = ServerSetting("ZARVIC_TEST_DATA_DIR");
  credentials.backupDir = ServerSetting("ZARVIC_TEST_BACKUP_DIR");
  // Read before the password is looked for, so this setting needs a value even when
  // ZARVIC_TEST_PASSWORD supplies the password.
  const std::string passwordFile = ServerSetting("ZARVIC_TEST_PASSWORD_FILE");
  if (const char* password = std::getenv("ZARVIC_TEST_PASSWORD"); password != nullptr) {
    credentials.password = password;
  } else if (auto stored = PasswordFromFile(passwordFile)) {
    credentials.password = *stored;
  } else {
    throw std::runtime_error("No SYSDBA password: set ZARVIC_TEST_PASSWORD or make " +
                             passwordFile + " (ISC_PASSWORD=...) readable");
  }
  return credentials;
}

// Tries IPv4 and then IPv6, returning the first socket that connects. Only failed sockets and
// connections lead to -1; a port setting that is missing or not a number raises.
int ConnectToServerPort() {
  const unsigned short kServerPort =
      static_cast<unsigned short>(std::stoi(ServerSetting("ZARVIC_TEST_PORT")));
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(kServerPort);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(kServerPort);
  v6.sin6_addr = in6addr_loopback;
  const std::pair<const sockaddr*, socklen_t> addresses[] = {
      {reinterpret_cast<const sockaddr*>(&v4), sizeof v4},
      {reinterpret_cast<const sockaddr*>(&v6), sizeof v6}};
  for (const auto& [address, length] : addresses) {
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A machine without IPv6 may already fail here; that only rules out this one address.
    if (fd < 0) continue;
    if (connect(fd, address, length) == 0) return fd;
    close(fd);
  }
  return -1;
}

TTestDatabase::TTestDatabase(TDatabaseOptions options) : options_(std::move(options)) {
  const TServerCredentials credentials = ServerCredentials();
  const std::string path =
      credentials.dataDir + "/" +
      (options_.fileName.empty() ? UniqueFileStem("zarvic_test") + ".fdb" : options_.fileName);
  std::string sql = "CREATE DATABASE " + SqlText(credentials.host + ":" + path) + " USER " +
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
  // Must come before the detach: DropQuietly returns at once on an empty path_, so the handler
  // below would otherwise leave the new file behind.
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

// std::exchange leaves the source's path_ surely empty, which a plain string move does not
// promise. Were it left filled, both destructors would try to drop the same database.
TTestDatabase::TTestDatabase(TTestDatabase&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      options_(std::move(other.options_)),
      companions_(std::exchange(other.companions_, {})) {}

TTestDatabase& TTestDatabase::operator=(TTestDatabase&& other) noexcept {
  if (this != &other) {
    // The database held so far is dropped before the other is taken over, which can block for the
    // whole retry time of DropQuietly.
    DropQuietly();
    path_ = std::exchange(other.path_, {});
    options_ = std::move(other.options_);
    companions_ = std::exchange(other.companions_, {});
  }
  return *this;
}

std::string TTestDatabase::ConnectionString() const {
  return ServerCredentials().host + ":" + path_;
}

TClientAttachment TTestDatabase::Attach() const {
  const TServerCredentials credentials = ServerCredentials();
  return TClientAttachment(ConnectionString(),
                           {credentials.user, credentials.password, options_.connectionCharset});
}

// The attachment is declared before the transaction, so the transaction is destroyed first on
// every way out. If the statement raises, the commit is not reached.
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
  // Accepts the text only if the number spans all of it: "42" passes, but "12.50" stops at the
  // point and is refused, as are a trailing blank, a leading "+" and a value too large for long
  // long.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw std::runtime_error("QueryInt got '" + text + "', not an integer: " + sql);
  }
  return value;
}

std::string TTestDatabase::CompanionPath(std::string_view suffix) {
  if (path_.empty()) throw std::logic_error("CompanionPath on a dropped test database");
  // Cuts the last four characters, so the file name must end in ".fdb" or another extension of
  // that length: "/d/main.fdb" with ".fbk" gives "/d/main.fbk".
  std::string path = path_.substr(0, path_.size() - 4) + std::string(suffix);
  bool known = false;
  for (const std::string& companion : companions_) known = known || companion == path;
  // Asking again for the same suffix gives the same path, recorded once.
  if (!known) companions_.push_back(path);
  return path;
}

void TTestDatabase::Drop() {
  if (path_.empty()) return;
  // If this raises, path_ and companions_ are still intact, so the destructor can try again.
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
    // With the file gone, or its state unknown, another attempt is pointless. The check looks at
    // the server's path directly, so the tests must run on the server's machine.
    if (!std::filesystem::exists(path_, unseen) || unseen) break;
    // Tested after an attempt, so at least one is made. Attempts that fail at once come to about
    // 50, one every 200 ms for 10 seconds.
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
