/*
 * Reads files as raw bytes, cuts them into lines and writes lists back with CR LF ends. Reading
 * goes through OpenForReading, which turns a failed open or a directory into EFOpenError; standard
 * input skips that step and shares the first-line reader. Saving joins the lines, writes and syncs
 * a temporary file and renames it over the target as the last step. Errors carry the name the
 * caller gave and the system's reason, and interrupted reads and writes are repeated.
 */
#include "platform/text_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exception.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"

namespace zarvic {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '\r' || c == '\n') {
      lines.push_back(text.substr(start, pos - start));
      // CR LF counts as one break, so "a\r\n\rb" gives "a", "" and "b": the pair ends the first
      // line and the lone CR ends an empty one.
      pos += (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
      start = pos;
    } else {
      ++pos;
    }
  }
  // Keeps a last line without a break. After "a\n" `start` equals the size, so nothing is added,
  // and an empty text gives no lines.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

namespace {

[[noreturn]] void RaiseOpenError(const std::string& path, int error) {
  throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(error));
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error) {
  throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

// Opens `path` for reading; a directory or a file that cannot be opened raises EFOpenError
// naming `shownName`.
int OpenForReading(const std::string& path, const std::string& shownName) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseOpenError(shownName, errno);
  // Owns the descriptor from here, so that the raises below close it; Release then passes it to
  // the caller, who must close it.
  TFileDescriptor file(fd);
  struct stat info{};
  if (::fstat(fd, &info) != 0) RaiseOpenError(shownName, errno);
  // Opening a directory for reading succeeds on Linux and the first read would fail, so it is
  // refused here, at the open.
  if (S_ISDIR(info.st_mode)) RaiseOpenError(shownName, EISDIR);
  return file.Release();
}

int OpenForReading(const std::string& path) { return OpenForReading(path, path); }

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  TFileReader file(path);
  std::string text;
  char buffer[1 << 16];
  while (const size_t got = file.Read(buffer)) text.append(buffer, got);
  return text;
}

TFileReader::TFileReader(const std::string& path) : path_(path), file_(OpenForReading(path)) {}

// The joined path is used for opening alone; `name` goes into path_ and into the open error, so
// later read errors show it as well.
TFileReader::TFileReader(std::string_view directory, const std::string& name)
    : path_(name),
      file_(OpenForReading(
          directory.empty() || name.starts_with('/') ? name : std::string(directory) + "/" + name,
          name)) {}

// May fill less than the buffer before the end of the file. An empty buffer also gives 0, which a
// caller would take for the end.
size_t TFileReader::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(file_.Get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) RaiseOpenError(path_, errno);
  }
}

TFirstLine ReadFirstLineFrom(int fd) {
  TFirstLine first;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      first.readError = errno;
      break;
    }
    if (got == 0) break;
    // Tells an empty first line from empty input: "\n" gives an empty text with gaveBytes true, no
    // input at all leaves it false.
    first.gaveBytes = true;
    const std::string_view chunk(buffer, static_cast<size_t>(got));
    const size_t end = chunk.find('\n');
    // Without an LF `end` is npos, so the whole chunk is added and the loop reads on.
    first.text.append(chunk.substr(0, end));
    if (end != std::string_view::npos) {
      // Looks at the collected text, not the chunk, because the CR may have ended the previous
      // chunk and the LF begun this one.
      if (!first.text.empty() && first.text.back() == '\r') first.text.pop_back();
      break;
    }
  }
  return first;
}

namespace {

// The first line of `fd`; a failed read raises EFOpenError naming `name`.
std::string ReadFirstLineOf(int fd, const std::string& name) {
  const TFirstLine first = ReadFirstLineFrom(fd);
  if (first.readError != 0) RaiseOpenError(name, first.readError);
  return first.text;
}

}  // namespace

std::string ReadFirstLine(const std::string& path) {
  TFileDescriptor file(OpenForReading(path));
  return ReadFirstLineOf(file.Get(), path);
}

std::string ReadFirstLineOfStandardInput() { return ReadFirstLineOf(STDIN_FILENO, "-"); }

TTextList LoadTextList(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  const std::vector<std::string_view> lines = SplitLines(text);
  // The lines are views into `text`, so they are copied into strings before it goes out of scope.
  return TTextList(lines.begin(), lines.end());
}

std::string JoinLinesCrLf(const TTextList& lines) {
  size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void SaveTextList(const std::string& path, const TTextList& lines) {
  const std::string text = JoinLinesCrLf(lines);
  // mkstemp replaces the six X characters in place, so tempPath then holds the real name. Being in
  // the target's directory keeps the rename within one file system.
  std::string tempPath = path + ".XXXXXX";
  TFileDescriptor file(::mkstemp(tempPath.data()));
  if (file.Get() < 0) RaiseCreateError(path, errno);

  int error = 0;
  // mkstemp creates the file for its owner only; the report and the log are ordinary files.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can be read only by setting it, hence the two calls above. A mask of 022 gives the
  // file mode 0644.
  if (::fchmod(file.Get(), 0666 & ~mask) != 0) error = errno;
  size_t written = 0;
  while (error == 0 && written < text.size()) {
    ssize_t put = ::write(file.Get(), text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
    } else {
      written += static_cast<size_t>(put);
    }
  }
  // Sync, close and rename run in this order, each later step depending on no error so far, except
  // that the file is closed regardless. The target is untouched until the rename.
  if (error == 0 && ::fsync(file.Get()) != 0) error = errno;
  if (file.Close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(tempPath.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tempPath.c_str());
    RaiseCreateError(path, error);
  }
}

// Checks stop at the first failure. Search permission is needed as well as write permission to
// create or rename an entry. A missing `path` is fine, and the permissions of an existing file are
// not asked about, since saving replaces the directory entry instead of writing into that file.
void RequireSavableFile(const std::string& path) {
  const std::string directory = DirectoryPartOf(path);
  struct stat status{};
  int error = 0;
  if (::stat(directory.c_str(), &status) != 0) {
    error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  } else if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    error = errno;
  } else if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    error = EISDIR;
  }
  if (error != 0) RaiseCreateError(path, error);
}

}  // namespace zarvic
