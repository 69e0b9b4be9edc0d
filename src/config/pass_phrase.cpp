/*
 * Chooses the pass phrase for enciphered settings: the build's own, or the first line of a file
 * named in the environment. The file passes through open, type, owner and permission checks in
 * that order before a byte of it is read. Each failure throws through one helper, so a refusal
 * never falls back to the build's pass phrase.
 */
#include "config/pass_phrase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/setting_decoder.h"
#include "platform/file_descriptor.h"
#include "platform/text_list.h"

namespace zarvic {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& problem) {
  throw EPassPhraseError("The pass phrase file " + path + " " + problem + ".");
}

[[noreturn]] void RefuseUnreadable(const std::string& path, int error) {
  Refuse(path, std::string("cannot be read: ") + std::strerror(error));
}

// What a file that is not a regular file is, for the refusal.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string ReadPassPhraseFile(const std::string& path) {
  // Opened without following a symbolic link and without waiting for a writer of a named pipe;
  // every check below looks at the descriptor, so the file cannot be swapped between check and
  // read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the lstat below may overwrite errno before the refusal reports it.
    const int error = errno;
    struct stat link{};
    // ELOOP can also come from links among the directories of the path, so lstat confirms that the
    // last component itself is a link before the message says so.
    if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      Refuse(path, "is a symbolic link: it must be a regular file");
    }
    RefuseUnreadable(path, error);
  }
  const TFileDescriptor file(fd);
  struct stat info{};
  if (::fstat(file.Get(), &info) != 0) RefuseUnreadable(path, errno);
  if (!S_ISREG(info.st_mode)) {
    Refuse(path, std::string("is ") + KindOf(info.st_mode) + ": it must be a regular file");
  }
  const uid_t user = ::geteuid();
  if (info.st_uid != user && info.st_uid != 0) {
    Refuse(path, "belongs to user " + std::to_string(info.st_uid) +
                     ": it must belong to the user running the program (" + std::to_string(user) +
                     ") or to root");
  }
  // Any bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave
  // 0.
  if ((info.st_mode & 077) != 0) {
    char permissions[8];
    std::snprintf(permissions, sizeof permissions, "%04o",
                  static_cast<unsigned>(info.st_mode & 07777));
    Refuse(path, std::string("has permissions ") + permissions +
                     ": it must not be accessible by group or others");
  }

  const TFirstLine first = ReadFirstLineFrom(file.Get());
  // The read error is tested first, so that a failed read is not reported as an empty file.
  if (first.readError != 0) RefuseUnreadable(path, first.readError);
  if (!first.gaveBytes) Refuse(path, "is empty: its first line must hold the pass phrase");
  // Reached when the file gave bytes but its first line holds none, as when it begins with a line
  // end.
  if (first.text.empty()) Refuse(path, "has an empty first line: it must hold the pass phrase");
  return first.text;
}

std::string RunPassPhrase() {
  const char* path = std::getenv(kPassPhraseFileVariable);
  if (path == nullptr || *path == '\0') return std::string(BuildPassPhrase());
  return ReadPassPhraseFile(path);
}

}  // namespace zarvic
