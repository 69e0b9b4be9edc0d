// The file-system steps that put a file built beside another one in its place: a lock that keeps
// two processes of this program from working in one directory at once, making a directory's
// entries durable, renaming with or without replacing, the room left on a file system, and
// names no other process picks. Each gives the system's error number (0 on success) instead of
// raising, so that its caller words the failure for what it was doing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_descriptor.h"

namespace zarvic {

// The directory part of a local path, up to its last "/" (kept when it is the first character):
// "/srv/db/main.fdb" gives "/srv/db", "/main.fdb" gives "/". Empty when the path holds no "/".
std::string DirectoryPartOf(const std::string& path);
// What follows the last "/" of a local path (all of it when it holds none).
std::string NamePartOf(const std::string& path);

// Takes an exclusive advisory lock (flock) on the directory `directory`, waiting while another
// process holds it. The lock lasts as long as `held` stays open; the system drops it when the
// process ends, however it ends.
int LockDirectory(const std::string& directory, TFileDescriptor& held);

// Takes an advisory lock (flock) on the file open on `fd`, shared or exclusive, waiting while
// another open of the file holds one that conflicts (two opens conflict even in one process).
// The lock lasts until the last duplicate of `fd` is closed.
int LockFile(int fd, bool exclusive);

// What tells one version of a file from another without reading it: the file (device and
// inode), its size, and the times of its last change of content and of status. A rename of
// another file over the path gives another inode; a write into the same file (a copy over it
// with O_TRUNC, say) another size or change time.
struct TFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  std::int64_t changed = 0;   // nanoseconds since the epoch
  bool operator==(const TFileIdentity&) const = default;
};
// The identity of what stands at `path` (following symbolic links), or of the file open on `fd`;
// nothing when it cannot be looked at.
std::optional<TFileIdentity> FileIdentityAt(const std::string& path);
std::optional<TFileIdentity> FileIdentityOf(int fd);

// Makes the directory's entries (a file created, renamed or removed in it) durable.
int SyncDirectory(const std::string& directory);

// Renames `from` to `to` in one step; `to`, when there, is replaced.
int RenameReplacing(const std::string& from, const std::string& to);
// Renames `from` to `to` in one step, refusing (EEXIST) when `to` is there.
int RenameWithoutReplacing(const std::string& from, const std::string& to);

// Swaps the two names `first` and `second` in one step (both must be there). Gives EINVAL where
// the file system cannot (then rename the one over the other instead).
int ExchangeFiles(const std::string& first, const std::string& second);

// The bytes an unprivileged process may still write on the file system holding `path`.
std::optional<std::uint64_t> FreeBytesAt(const std::string& path);

// `count` random hexadecimal digits (lower case) from the system's random source; raises
// EFCreateError when the system gives none (getrandom fails).
std::string RandomHexDigits(std::size_t count);

// Writes `text` into the new file `path` (refused with EEXIST when it is there), with mode 0600,
// and makes its content durable: it is written and synced as `path` + ".new", then renamed, so
// that `path` never holds part of it. The directory's entry is for the caller to sync.
int WriteNewFileDurably(const std::string& path, const std::string& text);

// For tests only; nothing in the program sets it. A function asked before each directory sync
// (with the directory), each draw of random digits and each read of a backup file's bytes (with
// an empty text), giving the error number the call is to fail with, or 0 for none: the faults a
// failing disk or a system without a random source gives, which a test cannot provoke otherwise
// (or, before a read, a change of the file that a test must make at that very point). An empty
// function (the default) fails nothing; a test sets it in its own process and empties it again
// on every way out. SystemFaultForTests asks it, and gives 0 while it is empty.
enum class TSystemCall { kSyncDirectory, kRandom, kReadBackupFile };
using TSystemFault = std::function<int(TSystemCall call, const std::string& path)>;
void SetSystemFaultForTests(TSystemFault fault);
int SystemFaultForTests(TSystemCall call, const std::string& path);

}  // namespace zarvic
