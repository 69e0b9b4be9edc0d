/*
 * Builds the strings that tests send and compare, such as quoted SQL, expected texts and unique
 * names, and reads and writes whole files. The functions keep no state apart from the counter
 * behind the unique names, which file stems and login names of one process share. File errors are
 * raised as std::runtime_error with the path in the text.
 */
#include "support/helpers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <utility>

namespace zarvic::testing {
namespace {

// With ' as the quote, O'Neil becomes 'O''Neil', and an empty text gives just the two outer
// quotes.
std::string Quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out + quote;
}

// "_<process id>_<counter>_<random part>", the random part in eight hexadecimal digits of the
// given letter case.
std::string UniqueSuffix(bool upperCase) {
  // The counter tells the names of one process apart, also across threads; the random part covers
  // a process id that the system uses again.
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  char text[64];
  std::snprintf(text, sizeof text, upperCase ? "_%ld_%u_%08X" : "_%ld_%u_%08x",
                static_cast<long>(getpid()), ++counter, static_cast<unsigned>(device()));
  return text;
}

}  // namespace

std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

std::string JoinLines(const std::vector<std::string>& lines, const std::string& lineEnd) {
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd;
  return text;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop below would not end.
  if (from.empty()) return text;
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string InWorkDir(std::string text, const std::string& dir) {
  return ReplaceAll(std::move(text), "$DIR", dir);
}

std::vector<std::string> InWorkDir(std::vector<std::string> lines, const std::string& dir) {
  for (std::string& line : lines) line = InWorkDir(std::move(line), dir);
  return lines;
}

std::string SqlText(const std::string& text) { return Quoted(text, '\''); }
std::string SqlName(const std::string& name) { return Quoted(name, '"'); }

std::string UniqueFileStem(const std::string& prefix) { return prefix + UniqueSuffix(false); }

// With a process id of seven digits and a counter of ten, the length is 2+1+7+1+10+1+8 = 30
// characters.
std::string UniqueLoginName() { return "ZT" + UniqueSuffix(true); }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read " + path);
  return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + path);
}

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

std::string RepositoryRoot() {
  const std::filesystem::path source(__FILE__);  // <root>/tests/support/helpers.cpp
  if (!source.is_absolute()) {
    throw std::runtime_error(std::string("The build gave no absolute source path: ") + __FILE__);
  }
  // Strips helpers.cpp, then support, then tests.
  return source.parent_path().parent_path().parent_path().string();
}

}  // namespace zarvic::testing
