// Text lists: ordered lines loaded from and saved to files, bytes unchanged.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.h"

namespace zarvic {

using TTextList = std::vector<std::string>;

// Cuts a text into lines at every CR LF pair, lone CR and lone LF, as views into the text. A
// line break at the very end of the text adds no empty line; every other byte is kept as it
// stands.
std::vector<std::string_view> SplitLines(std::string_view text);

// Reads a whole file as bytes. Raises EFOpenError naming the file when it cannot be opened or
// read.
std::string ReadWholeFile(const std::string& path);

// A file read in pieces, from its beginning. Raises EFOpenError naming the file, as ReadWholeFile
// does, when it cannot be opened (on construction) or read.
class TFileReader {
 public:
  explicit TFileReader(const std::string& path);
  // The file `name` in `directory` (an absolute name, or an empty directory, stands alone); the
  // errors name the file as `name` gives it.
  TFileReader(std::string_view directory, const std::string& name);
  // Fills the buffer with the file's next bytes and returns how many; 0 at the end.
  size_t Read(std::span<char> buffer);

 private:
  std::string path_;
  TFileDescriptor file_;
};

// Reads a file and cuts it into lines (see SplitLines).
TTextList LoadTextList(const std::string& path);

// The first line of a file: its bytes up to the first LF, without that LF and without a CR just
// before it; nothing after the first LF is read. A file without an LF is one line. Raises
// EFOpenError naming the file when it cannot be opened or read.
std::string ReadFirstLine(const std::string& path);

// The first line of standard input, in the same way; EFOpenError names it "-".
std::string ReadFirstLineOfStandardInput();

// The first line of what the open descriptor `fd` gives, as ReadFirstLine reads it (nothing after
// the first LF is read), with what a caller needs to word its own refusal.
struct TFirstLine {
  std::string text;        // without its line end
  bool gaveBytes = false;  // the descriptor gave at least one byte
  int readError = 0;       // errno of a read that failed (then `text` holds what came before)
};
TFirstLine ReadFirstLineFrom(int fd);

// The lines, each followed by CR LF, as one text.
std::string JoinLinesCrLf(const TTextList& lines);

// Replaces the file whole with the lines, each followed by CR LF. The text goes to a temporary
// file in the same directory that is then renamed over the target, so that a crash or a failed
// write never leaves half a file and an earlier file stays whole until the new one is complete.
// Raises EFCreateError naming the file when it cannot be written.
void SaveTextList(const std::string& path, const TTextList& lines);

// Raises the EFCreateError that SaveTextList would raise for `path` (absolute) whatever the lines,
// when its directory is missing or not a directory, cannot be written, or `path` is a directory;
// so that a file the run may have to write is found unwritable before the run changes anything.
void RequireSavableFile(const std::string& path);

}  // namespace zarvic
