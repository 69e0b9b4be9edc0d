/*
 * Decides whether a backup file can be restored, as far as this machine can tell. ReadBackupFile
 * does the work: it checks the path, the file type, the header and the size, then reads the backup
 * through and looks for growth meanwhile. Its result keeps apart a file that could not be looked
 * at, a file found faulty and a reading with a verdict. The three check functions at the end turn
 * that result into an exception or a finding text, and differ in how much doubt they let pass. A
 * restore also gets the open file and its identity, to be compared again with BackupFileChanged.
 */
#include "services/backup_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "db/fib_errors.h"
#include "platform/ascii_text.h"
#include "platform/file_descriptor.h"
#include "services/backup_format.h"

namespace zarvic {

// Does not return; CheckBackupFileHere relies on that to go no further with a faulty file.
void RefuseRestoreStart(const std::string& restoreFile, const std::string& reason) {
  throw EFIBClientError("Zarvic: The restore from " + restoreFile + " was not started: " + reason +
                        ". The database is unchanged.");
}

// Searches the whole version text, so a prefix before the release name does no harm. The dot in
// each entry keeps "Firebird 3." from matching a release 30. An unlisted release gives nothing,
// and BackupFileFault then sets no upper limit on the format.
std::optional<int32_t> NewestBackupFormat(std::string_view serverVersion) {
  static constexpr struct {
    std::string_view release;
    int32_t newestFormat;
  } kReleases[] = {{"Firebird 3.", 10}, {"Firebird 4.", 11}, {"Firebird 5.", 11}};
  for (const auto& release : kReleases) {
    if (serverVersion.find(release.release) != std::string_view::npos) {
      return release.newestFormat;
    }
  }
  return std::nullopt;
}

bool IsServerOnThisMachine(std::string_view server) {
  // "[address]" holds an IPv6 address, the only loopback of which is ::1.
  if (!server.empty() && server.front() == '[') {
    // After the bracket may come the end or "/": "[::1]" and "[::1]/3050" are accepted, "[::1]x"
    // is not.
    return server.substr(0, 5) == "[::1]" && (server.size() == 5 || server[5] == '/');
  }
  const std::string_view host = server.substr(0, server.find('/'));
  if (SameTextAscii(host, "localhost") || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted address: four parts of one to three digits.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  size_t digits = 0;
  for (const char c : host) {
    if (c == '.') {
      // A dot with no digit before it means an empty part, as in "127..0.1".
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

// Judges by the first bytes and the size alone, so an empty result does not yet mean that the
// backup is whole. The header comes first, because the format and size rules mean something only
// for a backup file.
std::optional<std::string> BackupFileFault(std::uint64_t size,
                                           std::span<const unsigned char> firstBytes,
                                           std::optional<int32_t> newestFormat) {
  if (firstBytes.size() < kBackupHeaderCheckSize || firstBytes[0] != kDescriptionRecord ||
      firstBytes[1] != kBackupFormatAttribute || firstBytes[2] != kBackupFormatLength) {
    return "the file does not begin with a backup file's header";
  }
  // The format number is stored lowest byte first: 11 0 0 0 gives 11, and 0 1 0 0 gives 256. Each
  // byte is widened before its shift, so the top one cannot reach a sign bit.
  const uint32_t format =
      static_cast<uint32_t>(firstBytes[3]) | static_cast<uint32_t>(firstBytes[4]) << 8 |
      static_cast<uint32_t>(firstBytes[5]) << 16 | static_cast<uint32_t>(firstBytes[6]) << 24;
  if (format < 1 || format > 0x7fffffff) {
    return "the file does not begin with a backup file's header";
  }
  if (newestFormat && format > static_cast<uint32_t>(*newestFormat)) {
    return "the file holds backup format " + std::to_string(format) +
           ", newer than this server restores (at most " + std::to_string(*newestFormat) + ")";
  }
  if (size % kBackupBlockSize != 0) {
    return "its size, " + std::to_string(size) + " bytes, is not a multiple of " +
           std::to_string(kBackupBlockSize) + ": the backup file is incomplete";
  }
  return std::nullopt;
}

// Works on the bytes given, with no file behind them. The verdict is dropped, since a piece of a
// backup is not expected to be whole.
std::optional<int32_t> BackupPageSize(std::span<const unsigned char> firstBytes) {
  TMemoryBackupSource source(firstBytes);
  return ReadBackupThrough(source, firstBytes.size()).pageSize;
}

// `unread` means that the file could not be examined here, `fault` that it was found not to
// restore. With neither set, the verdict in `reading` counts. Callers must look at these before
// using the counts.
TBackupFileReading ReadBackupFile(const std::string& path, std::optional<int32_t> newestFormat,
                                  bool shareLock) {
  TBackupFileReading read;
  if (path.empty() || path.front() != '/') {
    read.unread = "the server's path is not one of this machine";
    return read;
  }
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) {
    read.unread = std::strerror(errno);
    return read;
  }
  // Tested before the open, because opening a pipe or a device can wait or have effects of its
  // own.
  if (!S_ISREG(status.st_mode)) {
    read.fault = "it is not a regular file";
    return read;
  }
  // O_NONBLOCK keeps the open from waiting for a writer should the name have become a pipe since
  // the stat; the type is therefore tested again on the open file.
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // The size and the bytes come from the file opened, whatever the name points at meanwhile.
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
    read.unread = std::strerror(errno);
    return read;
  }
  if (!S_ISREG(status.st_mode)) {
    read.fault = "it is not a regular file";
    return read;
  }
  // A backup of this program into the file ends before the file is read: the lock is taken
  // before the size is.
  if (shareLock && LockFile(file.Get(), false) == 0 && ::fstat(file.Get(), &status) != 0) {
    // Reached when the size cannot be taken again under the lock. If the lock itself is refused,
    // the reading goes on without it.
    read.unread = std::strerror(errno);
    return read;
  }
  // Taken before any content is read, so that a write during the reading shows up later as a
  // changed identity.
  const std::optional<TFileIdentity> identity = FileIdentityOf(file.Get());
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::array<unsigned char, kBackupHeaderCheckSize> firstBytes{};
  size_t count = 0;
  while (count < firstBytes.size()) {
    const ssize_t got = ::pread(file.Get(), firstBytes.data() + count, firstBytes.size() - count,
                                static_cast<off_t>(count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read.unread = std::strerror(errno);
      return read;
    }
    // A file shorter than the header ends the loop early; the smaller count then makes
    // BackupFileFault refuse it.
    if (got == 0) break;
    count += static_cast<size_t>(got);
  }
  // A wrong header, format or size is found from a few bytes, which spares reading a large file
  // through.
  read.fault = BackupFileFault(size, std::span(firstBytes).first(count), newestFormat);
  if (read.fault) return read;
  TFileBackupSource source(file.Get(), size);
  read.reading = ReadBackupThrough(source, size);
  // A file written to while it was read is named for that, whatever the reading made of it.
  if (::fstat(file.Get(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) != size) {
    const auto now = static_cast<std::uint64_t>(status.st_size);
    read.fault = (now > size ? "it grew from " : "its size changed from ") + std::to_string(size) +
                 " to " + std::to_string(now) +
                 " bytes while it was read: the backup file is still being written";
    return read;
  }
  // kUnproven is not a fault here: the reading could not settle the matter, and the callers decide
  // what that means for them.
  if (read.reading.verdict == TBackupVerdict::kEndsEarly ||
      read.reading.verdict == TBackupVerdict::kDamaged) {
    read.fault = BackupReadingFault(read.reading);
  }
  // Rewound so that whoever uses the descriptor next starts at byte 0. Moving the file out keeps
  // it open, and with it a shared lock taken above. If the seek fails, `checked` stays empty.
  if (identity && ::lseek(file.Get(), 0, SEEK_SET) == 0) {
    read.checked = TCheckedBackupFile{std::move(file), *identity};
  }
  return read;
}

std::string BackupFileFinding(const TBackupFileReading& read) {
  // Must come first: for an unread file `reading` was never filled in.
  if (read.unread) return "not read here (" + *read.unread + "): the server reads it as it is";
  if (read.reading.verdict != TBackupVerdict::kWhole) {
    return "not read through (" + read.reading.what +
           "): a restore sends the server its bytes as its input";
  }
  const TBackupReading& r = read.reading;
  // endRecord is one more than the byte number shown, so 4097 is written as byte 4096.
  return "whole (backup format " + std::to_string(r.format) + (r.zipped ? ", compressed, " : ", ") +
         std::to_string(r.tables) + " tables, " + std::to_string(r.records) + " records, " +
         std::to_string(r.blobs) + " blobs, " + std::to_string(r.arrays) +
         " arrays, the end record at byte " + std::to_string(r.endRecord - 1) + ")";
}

// A fault raises, but a file that could not be read here passes, with the reason in the finding,
// because the server may still reach it.
TBackupFileLook CheckBackupFileHere(const std::string& path, std::optional<int32_t> newestFormat) {
  TBackupFileReading read = ReadBackupFile(path, newestFormat, true);
  if (read.fault) RefuseRestoreStart(path, *read.fault);
  // Braced values are evaluated from left to right, so `checked` is tested before the last one
  // moves it away. The flag is true for an unproven reading whose open file is at hand.
  return {read.reading.pageSize, BackupFileFinding(read),
          read.checked && read.reading.verdict == TBackupVerdict::kUnproven,
          std::move(read.checked)};
}

// Two comparisons are needed: another file renamed over the path changes what stands there but not
// the open file, while a write into the same file changes both. A missing file counts as changed.
// So does a change of permissions, through the status time.
bool BackupFileChanged(const TCheckedBackupFile& checked, const std::string& path) {
  const std::optional<TFileIdentity> atPath = FileIdentityAt(path);
  const std::optional<TFileIdentity> open = FileIdentityOf(checked.file.Get());
  return !atPath || !open || *atPath != checked.identity || *open != checked.identity;
}

// Raises for a fault alone; an unread or unproven backup comes back as a finding. No server
// version is known here, so the format has no upper limit.
std::string CheckNewBackupHere(const std::string& path) {
  const TBackupFileReading read = ReadBackupFile(path, std::nullopt);
  if (read.fault) {
    throw EFIBClientError("Zarvic: The backup into " + path + " does not restore: " + *read.fault +
                          ".");
  }
  return BackupFileFinding(read);
}

// The strictest of the three: it returns a finding for a whole backup and raises for every other
// outcome.
std::string CheckBackupFile(const std::string& path) {
  const TBackupFileReading read = ReadBackupFile(path, std::nullopt);
  if (read.fault) {
    throw EFIBClientError("Zarvic: The backup file " + path + " does not restore: " + *read.fault +
                          ".");
  }
  if (read.unread) {
    throw EFIBClientError("Zarvic: The backup file " + path + " cannot be read: " + *read.unread +
                          ".");
  }
  if (read.reading.verdict != TBackupVerdict::kWhole) {
    throw EFIBClientError("Zarvic: The backup file " + path +
                          " cannot be read through: " + read.reading.what + ".");
  }
  return BackupFileFinding(read);
}

}  // namespace zarvic
