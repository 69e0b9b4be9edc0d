/*
 * Wraps Linux file calls so that a failure comes back as an errno value or an empty optional;
 * drawing random digits is the exception and throws. Descriptors opened here belong to a
 * TFileDescriptor, so an early return closes them. Writing a new file builds on the rename that
 * refuses to replace, and its caller syncs the directory afterwards to make the name durable too.
 * The one piece of shared state is the test fault function, asked before a directory sync and
 * before each draw of random bytes.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/exception.h"

namespace zarvic {

std::string DirectoryPartOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NamePartOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int LockDirectory(const std::string& directory, TFileDescriptor& held) {
  TFileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return errno;
  // A signal can interrupt the wait, so EINTR starts it again. Any other errno is copied into the
  // result before the destructor of `dir` closes the descriptor.
  while (::flock(dir.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  // An earlier lock in `held` is given up once the new one is taken, and on a failure it stays as
  // it was. Release hands the descriptor over open; closing it here would drop the new lock.
  held.Close();
  held = TFileDescriptor(dir.Release());
  return 0;
}

int LockFile(int fd, bool exclusive) {
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

namespace {

std::int64_t Nanoseconds(const timespec& time) {
  // The seconds are widened before the multiplication, so the product is computed in 64 bits: 2 s
  // and 5 ns give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

TFileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size), Nanoseconds(info.st_mtim),
          Nanoseconds(info.st_ctim)};
}

// Process-wide and without a lock of its own, so setting it must not overlap a call that asks it.
TSystemFault gSystemFault;

}  // namespace

std::optional<TFileIdentity> FileIdentityAt(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

std::optional<TFileIdentity> FileIdentityOf(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

int SyncDirectory(const std::string& directory) {
  if (const int error = SystemFaultForTests(TSystemCall::kSyncDirectory, directory); error != 0) {
    return error;
  }
  TFileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return errno;
  if (::fsync(dir.Get()) != 0) return errno;
  return 0;
}

int RenameReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one operation; a separate existence test would leave a gap in
  // which another process could create `to`.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                          : errno;
}

int ExchangeFiles(const std::string& first, const std::string& second) {
  return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0
             ? 0
             : errno;
}

std::optional<std::uint64_t> FreeBytesAt(const std::string& path) {
  struct statvfs info{};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for privileged users and counts in units of f_frsize,
  // so 1000 blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string RandomHexDigits(std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // One byte yields two digits and an odd count rounds up: 5 digits take 3 bytes, the low half of
  // the last going unused.
  std::string bytes((count + 1) / 2, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = 0;
    if (const int error = SystemFaultForTests(TSystemCall::kRandom, ""); error != 0) {
      // A test's error takes the same path as a real one, so EINTR is retried here too.
      errno = error;
      got = -1;
    } else {
      got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    }
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Fewer digits would make a name another run may take as well.
      throw EFCreateError(std::string("Zarvic: The system gives no random digits for a new "
                                      "file's name: ") +
                          (got < 0 ? std::strerror(errno) : "none given") + ".");
    }
    filled += static_cast<size_t>(got);
  }
  std::string digits;
  digits.reserve(count);
  for (size_t i = 0; digits.size() < count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i / 2]);
    // Even positions take the high half of a byte, odd ones the low half: 0xa3 gives "a", then
    // "3". The unsigned byte keeps the index within 0 to 15.
    digits += kDigits[i % 2 == 0 ? byte >> 4 : byte & 0x0f];
  }
  return digits;
}

void SetSystemFaultForTests(TSystemFault fault) { gSystemFault = std::move(fault); }

int SystemFaultForTests(TSystemCall call, const std::string& path) {
  // Calling an empty std::function would throw, hence the test first.
  return gSystemFault ? gSystemFault(call, path) : 0;
}

int WriteNewFileDurably(const std::string& path, const std::string& text) {
  // Written whole under a name of its own first, so that `path` holds all of it or nothing.
  const std::string written = path + ".new";
  // O_TRUNC lets a ".new" file left by an interrupted run be overwritten rather than block this
  // one.
  TFileDescriptor file(::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.Get() < 0) return errno;
  int error = 0;
  for (size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t put = ::write(file.Get(), text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = errno;
    } else {
      done += static_cast<size_t>(put);
    }
  }
  // The content must be on disk before the rename, or a crash could leave `path` naming a file
  // with missing bytes. From here on the first error is the one kept, though the file is closed in
  // either case.
  if (error == 0 && ::fsync(file.Get()) != 0) error = errno;
  if (file.Close() != 0 && error == 0) error = errno;
  if (error == 0) error = RenameWithoutReplacing(written, path);
  if (error != 0) ::unlink(written.c_str());
  return error;
}

}  // namespace zarvic
