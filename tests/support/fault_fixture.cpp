#include "support/fault_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ibase.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

using std::chrono::steady_clock;

constexpr const char* kGuardianProgram = "/usr/sbin/fbguard";
constexpr const char* kServerProgram = "/usr/sbin/firebird";
constexpr unsigned short kServerPort = 3050;
constexpr auto kStopBound = std::chrono::seconds(20);
constexpr auto kStartBound = std::chrono::seconds(90);
constexpr unsigned short kDialect = SQL_DIALECT_V6;

std::vector<std::string> StatusLines(const ISC_STATUS* status) {
  std::vector<std::string> lines;
  const ISC_STATUS* cursor = status;
  char buffer[1024];
  for (;;) {
    const ISC_LONG length = fb_interpret(buffer, sizeof buffer, &cursor);
    if (length <= 0) break;
    lines.emplace_back(buffer, static_cast<size_t>(length));
  }
  return lines;
}

bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

std::string JoinForMessage(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n" + line;
  return text;
}

// Process ids of the running programs whose executable is exactly `program`. A process that has
// already died (a zombie) has no executable any more and is not listed.
std::vector<pid_t> ProcessesRunning(const std::string& program) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code ignored;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", ignored);
    if (!ignored && exe == program) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

template <typename Condition>
bool WaitFor(Condition condition, steady_clock::duration bound) {
  const auto deadline = steady_clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void KillAll(const std::string& program) {
  for (const pid_t pid : ProcessesRunning(program)) kill(pid, SIGKILL);
  if (!WaitFor([&] { return ProcessesRunning(program).empty(); }, kStopBound)) {
    throw std::runtime_error(program + " still runs after SIGKILL");
  }
}

enum class TBlockKind {
  kDatabase,      // isc_dpb_version1: one length byte per value
  kWideDatabase,  // isc_dpb_version2: four little-endian length bytes per value
  kService,       // isc_spb_version, isc_spb_current_version: one length byte per value
};

// An attach block of user name and password, for a database also with the connection character
// set Zarvic uses.
std::vector<char> AttachBlock(TBlockKind kind, const std::string& user,
                              const std::string& password) {
  std::vector<char> block;
  if (kind == TBlockKind::kService) {
    block = {isc_spb_version, isc_spb_current_version};
  } else {
    block = {kind == TBlockKind::kWideDatabase ? char{isc_dpb_version2} : char{isc_dpb_version1}};
  }
  const bool wide = kind == TBlockKind::kWideDatabase;
  auto add = [&block, wide](char tag, const std::string& value) {
    if (!wide && value.size() > 255) throw std::invalid_argument("attach value over 255 bytes");
    block.push_back(tag);
    const size_t lengthBytes = wide ? 4 : 1;
    for (size_t i = 0; i < lengthBytes; ++i) {
      block.push_back(static_cast<char>((value.size() >> (8 * i)) & 0xFF));
    }
    block.insert(block.end(), value.begin(), value.end());
  };
  if (kind == TBlockKind::kService) {
    add(isc_spb_user_name, user);
    add(isc_spb_password, password);
  } else {
    add(isc_dpb_lc_ctype, "WIN1250");
    add(isc_dpb_user_name, user);
    add(isc_dpb_password, password);
  }
  return block;
}

}  // namespace

std::string RepositoryRoot() {
  const std::filesystem::path source(__FILE__);  // <root>/tests/support/fault_fixture.cpp
  if (!source.is_absolute()) {
    throw std::runtime_error(std::string("The build gave no absolute source path: ") + __FILE__);
  }
  return source.parent_path().parent_path().parent_path().string();
}

bool ServerPortOpen() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServerPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

void KillServer() {
  // The guardian first: it would start a killed server again at once.
  KillAll(kGuardianProgram);
  KillAll(kServerProgram);
  if (!WaitFor([] { return !ServerPortOpen(); }, kStopBound)) {
    throw std::runtime_error(
        "127.0.0.1:3050 still accepts connections after the server was killed");
  }
}

void StartServer() {
  const std::string script = RepositoryRoot() + "/scripts/start-firebird.sh";
  const TProcessResult result = RunProgram({"bash", script}, "", "", kStartBound);
  if (result.exitStatus != 0 || !ServerPortOpen()) {
    throw std::runtime_error("Cannot start the Firebird server with " + script + " (status " +
                             std::to_string(result.exitStatus) + "): " + result.stdoutText +
                             result.stderrText);
  }
}

TServerOutage::~TServerOutage() {
  if (!stopped_ && ServerPortOpen()) return;
  try {
    StartServer();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The Firebird server could not be started again: %s\n", error.what());
  }
}

void TServerOutage::Stop() {
  stopped_ = true;  // from here on the destructor brings the server back, whatever happens
  KillServer();
}

void TServerOutage::Restart() {
  StartServer();
  stopped_ = false;
}

namespace {

std::vector<std::string> DatabaseAttachFailureLines(TBlockKind kind,
                                                    const std::string& connectionString,
                                                    const std::string& user,
                                                    const std::string& password) {
  const std::vector<char> dpb = AttachBlock(kind, user, password);
  ISC_STATUS_ARRAY status;
  isc_db_handle handle = 0;
  isc_attach_database(status, static_cast<short>(connectionString.size()), connectionString.c_str(),
                      &handle, static_cast<short>(dpb.size()), dpb.data());
  if (!Failed(status)) {
    isc_detach_database(status, &handle);
    return {};
  }
  return StatusLines(status);
}

}  // namespace

std::vector<std::string> AttachFailureLines(const std::string& connectionString,
                                            const std::string& user, const std::string& password) {
  return DatabaseAttachFailureLines(TBlockKind::kDatabase, connectionString, user, password);
}

std::vector<std::string> WideAttachFailureLines(const std::string& connectionString,
                                                const std::string& user,
                                                const std::string& password) {
  return DatabaseAttachFailureLines(TBlockKind::kWideDatabase, connectionString, user, password);
}

std::vector<std::string> ServiceAttachFailureLines(const std::string& host, const std::string& user,
                                                   const std::string& password) {
  const std::vector<char> spb = AttachBlock(TBlockKind::kService, user, password);
  const std::string service = host + ":service_mgr";
  ISC_STATUS_ARRAY status;
  isc_svc_handle handle = 0;
  isc_service_attach(status, static_cast<unsigned short>(service.size()), service.c_str(), &handle,
                     static_cast<unsigned short>(spb.size()), spb.data());
  if (!Failed(status)) {
    isc_service_detach(status, &handle);
    return {};
  }
  return StatusLines(status);
}

// ---- THeldTransaction

struct THeldTransaction::TImpl {
  isc_db_handle database = 0;
  isc_tr_handle transaction = 0;

  ~TImpl() {
    ISC_STATUS_ARRAY status;
    if (transaction != 0) isc_rollback_transaction(status, &transaction);
    if (database != 0) isc_detach_database(status, &database);
  }

  // Returns the failure's lines, or no lines when the statement ran.
  std::vector<std::string> Run(const std::string& sql) {
    ISC_STATUS_ARRAY status;
    isc_stmt_handle statement = 0;
    isc_dsql_allocate_statement(status, &database, &statement);
    if (Failed(status)) return StatusLines(status);
    struct TFree {
      isc_stmt_handle& handle;
      ~TFree() {
        ISC_STATUS_ARRAY ignored;
        isc_dsql_free_statement(ignored, &handle, DSQL_drop);
      }
    } freeOnExit{statement};

    std::vector<char> area(XSQLDA_LENGTH(1), 0);
    XSQLDA* sqlda = reinterpret_cast<XSQLDA*>(area.data());
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = 1;
    isc_dsql_prepare(status, &transaction, &statement, static_cast<unsigned short>(sql.size()),
                     sql.c_str(), kDialect, sqlda);
    if (Failed(status)) return StatusLines(status);
    if (sqlda->sqld > sqlda->sqln) {
      const short columns = sqlda->sqld;
      area.assign(XSQLDA_LENGTH(columns), 0);
      sqlda = reinterpret_cast<XSQLDA*>(area.data());
      sqlda->version = SQLDA_VERSION1;
      sqlda->sqln = columns;
      isc_dsql_describe(status, &statement, SQLDA_VERSION1, sqlda);
      if (Failed(status)) return StatusLines(status);
    }
    // Room for every column; the values themselves are never looked at.
    std::vector<std::vector<char>> buffers;
    std::vector<short> nulls(static_cast<size_t>(std::max<short>(sqlda->sqld, 1)));
    for (short i = 0; i < sqlda->sqld; ++i) {
      XSQLVAR& var = sqlda->sqlvar[i];
      buffers.emplace_back(static_cast<size_t>(var.sqllen) + 2);
      var.sqldata = buffers.back().data();
      var.sqlind = &nulls[static_cast<size_t>(i)];
    }

    const char typeItem[] = {isc_info_sql_stmt_type};
    char typeReply[16] = {};
    isc_dsql_sql_info(status, &statement, sizeof typeItem, typeItem, sizeof typeReply, typeReply);
    if (Failed(status)) return StatusLines(status);
    const int length = isc_vax_integer(typeReply + 1, 2);
    const int type = isc_vax_integer(typeReply + 3, static_cast<short>(length));

    if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
      isc_dsql_execute(status, &transaction, &statement, SQLDA_VERSION1, nullptr);
      if (Failed(status)) return StatusLines(status);
      for (;;) {
        const ISC_STATUS fetched = isc_dsql_fetch(status, &statement, SQLDA_VERSION1, sqlda);
        if (fetched == 100) break;
        if (Failed(status)) return StatusLines(status);
      }
    } else {
      isc_dsql_execute2(status, &transaction, &statement, SQLDA_VERSION1, nullptr,
                        sqlda->sqld > 0 ? sqlda : nullptr);
      if (Failed(status)) return StatusLines(status);
    }
    return {};
  }
};

THeldTransaction::THeldTransaction(const TTestDatabase& db, TKind kind)
    : impl_(std::make_unique<TImpl>()) {
  const TServerCredentials credentials = ServerCredentials();
  const std::vector<char> dpb =
      AttachBlock(TBlockKind::kDatabase, credentials.user, credentials.password);
  const std::string connection = db.ConnectionString();
  ISC_STATUS_ARRAY status;
  isc_attach_database(status, static_cast<short>(connection.size()), connection.c_str(),
                      &impl_->database, static_cast<short>(dpb.size()), dpb.data());
  if (Failed(status)) {
    impl_->database = 0;
    throw std::runtime_error("Cannot attach " + connection + JoinForMessage(StatusLines(status)));
  }
  static char kNoWaitReadCommitted[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait,
                                        isc_tpb_rec_version, isc_tpb_read_committed};
  if (kind == TKind::kNoWaitReadCommitted) {
    isc_start_transaction(status, &impl_->transaction, 1, &impl_->database,
                          static_cast<unsigned short>(sizeof kNoWaitReadCommitted),
                          kNoWaitReadCommitted);
  } else {
    isc_start_transaction(status, &impl_->transaction, 1, &impl_->database, 0, nullptr);
  }
  if (Failed(status)) {
    impl_->transaction = 0;
    throw std::runtime_error("Cannot start a transaction" + JoinForMessage(StatusLines(status)));
  }
}

THeldTransaction::~THeldTransaction() = default;

void THeldTransaction::Execute(const std::string& sql) {
  const std::vector<std::string> failure = impl_->Run(sql);
  if (!failure.empty()) throw std::runtime_error("Failed: " + sql + JoinForMessage(failure));
}

std::vector<std::string> THeldTransaction::FailureLines(const std::string& sql) {
  std::vector<std::string> failure = impl_->Run(sql);
  if (failure.empty()) ADD_FAILURE() << "The server accepted a statement meant to fail: " << sql;
  return failure;
}

// ---- TReadOnlyDirectory

namespace {

// Sets or clears the immutable attribute; false when the file system or the caller cannot.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

}  // namespace

TReadOnlyDirectory::TReadOnlyDirectory(std::string path) : path_(std::move(path)) {
  if (geteuid() == 0) {
    immutable_ = SetImmutable(path_, true);
    how_ = immutable_
               ? "immutable attribute (chattr +i)"
               : "the immutable attribute cannot be set here: " + std::string(std::strerror(errno));
  } else {
    how_ = chmod(path_.c_str(), 0555) == 0 ? "mode 0555" : std::string(std::strerror(errno));
  }
  const std::string probe = path_ + "/.zarvic_write_probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
    how_ += "; a probe file could still be created";
  } else {
    protected_ = true;
  }
}

TReadOnlyDirectory::~TReadOnlyDirectory() {
  if (immutable_ && !SetImmutable(path_, false)) {
    std::fprintf(stderr, "Cannot clear the immutable attribute of %s: %s\n", path_.c_str(),
                 std::strerror(errno));
  }
  if (!immutable_) chmod(path_.c_str(), 0700);
}

std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) throw std::runtime_error("Cannot list " + path + ": " + std::strerror(errno));
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read " + path);
  return bytes;
}

}  // namespace zarvic::testing
