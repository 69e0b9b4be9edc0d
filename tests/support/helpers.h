// Small helpers that tests of every kind share: argument and line lists, small letters, unique
// names, SQL quoting, whole files as bytes, error texts of system calls, the repository's root,
// and running one row of a table of cases.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace zarvic::testing {

// `first` followed by `more`.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& more);

// The lines, each followed by `lineEnd`.
std::string JoinLines(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n");

// `text` with every `from` replaced by `to`; the search goes on after each replacement, so a `to`
// that holds `from` is kept as it is.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// `text` with the ASCII capitals in small letters.
std::string Lower(std::string text);

// Expected texts write "$DIR" for a test's work directory: the text, or each line, with every
// "$DIR" replaced by `dir`.
std::string InWorkDir(std::string text, const std::string& dir);
std::vector<std::string> InWorkDir(std::vector<std::string> lines, const std::string& dir);

// SQL text literal and SQL delimited name, inner quotes doubled.
std::string SqlText(const std::string& text);
std::string SqlName(const std::string& name);

// A file name stem no other test process uses: `prefix`, the process id, a counter and a random
// part, in small letters, digits and "_" ("zt_full_4711_3_5a3f09c1").
std::string UniqueFileStem(const std::string& prefix);

// A login name no other test process uses: upper case letters, digits and "_", at most 31
// characters, so the server stores it exactly as written.
std::string UniqueLoginName();

// The whole file as bytes. Raises std::runtime_error when it cannot be read.
std::string ReadBytes(const std::string& path);
// Replaces the file with exactly these bytes. Raises std::runtime_error when it cannot be written.
void WriteBytes(const std::string& path, const std::string& bytes);

// "<what>: <the system's text for error>", for a failed system call.
std::string SystemError(const std::string& what, int error = errno);

// The repository's root directory, taken from the absolute path of this helper's source file as
// the build gave it. Raises std::runtime_error when that path is not absolute.
std::string RepositoryRoot();

// Runs `body`, which must raise `TError` whose whole text (Message()) is `message`; a refusal of
// another class fails the test as an unexpected exception.
template <typename TError, typename Body>
void ExpectRefusal(Body&& body, const std::string& message) {
  try {
    body();
    ADD_FAILURE() << "nothing was raised; expected: " << message;
  } catch (const TError& error) {
    EXPECT_EQ(error.Message(), message);
  }
}

// Runs one row of a table of cases under SCOPED_TRACE(title); an exception (from a fixture, for
// instance) fails that row with its title instead of ending the whole table unexplained.
template <typename Body>
void RunCase(const std::string& title, Body&& body) {
  SCOPED_TRACE(title);
  try {
    body();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "Exception: " << error.what();
  }
}

}  // namespace zarvic::testing
