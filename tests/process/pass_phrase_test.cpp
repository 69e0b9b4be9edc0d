// The pass phrase file that ZARVIC_PASSPHRASE_FILE names, through the built zarvic-encode and
// zarvic: a file only its owner can reach gives the pass phrase; any other file is refused by both
// programs with the same words, zarvic-encode on standard error, zarvic in its error log as soon
// as it would decipher a settings value (here before it connects anywhere). A run that deciphers
// nothing never reads the file.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/setting_decoder.h"
#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

constexpr const char* kClear = "s3cret";

std::string Variable(const std::string& path) { return "ZARVIC_PASSPHRASE_FILE=" + path; }

// The settings file zarvic deciphers: its password, enciphered with the build's pass phrase (the
// bytes do not matter, the refusal comes before any use of them).
const std::string kSettings =
    "[DB]\r\nServer=127.0.0.1/1\r\nFileName=/srv/db/main.fdb\r\n"
    "UserName=SYSDBA\r\nPasswd=abcQUJD\r\n";

struct TPassPhraseCase {
  const char* title;
  // Makes the file in `dir` and returns its path.
  std::function<std::string(const TWorkDir& dir)> make;
  std::string passPhrase;  // the pass phrase the file gives, when accepted
  std::string problem;     // after "The pass phrase file PATH ", when refused
  bool needsRoot = false;
};

std::string FileWithMode(const TWorkDir& dir, const std::string& bytes, mode_t mode) {
  dir.WriteFile("phrase", bytes);
  const std::string path = dir.File("phrase");
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod: " + path);
  return path;
}

std::string Permissions(const char* mode) {
  return std::string("has permissions ") + mode + ": it must not be accessible by group or others.";
}

uid_t NobodyUser() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

TEST(PassPhraseFileTest, OnlyAPrivateRegularFileWithAPassPhraseServes) {
  const std::string kPhrase = "machine phrase 1";
  const auto modeFile = [&](mode_t mode) {
    return [=](const TWorkDir& dir) { return FileWithMode(dir, kPhrase + "\n", mode); };
  };
  const TPassPhraseCase cases[] = {
      {"0600", modeFile(0600), kPhrase, ""},
      {"0400, CR LF, a second line",
       [&](const TWorkDir& dir) { return FileWithMode(dir, kPhrase + "\r\nline 2\r\n", 0400); },
       kPhrase, ""},
      {"0700, no line end", [&](const TWorkDir& dir) { return FileWithMode(dir, kPhrase, 0700); },
       kPhrase, ""},
      {"0640", modeFile(0640), "", Permissions("0640")},
      {"0604", modeFile(0604), "", Permissions("0604")},
      {"0620", modeFile(0620), "", Permissions("0620")},
      {"0602", modeFile(0602), "", Permissions("0602")},
      {"0644", modeFile(0644), "", Permissions("0644")},
      {"0610", modeFile(0610), "", Permissions("0610")},
      {"set-user-ID, 4601", modeFile(04601), "", Permissions("4601")},
      {"another user's",
       [&](const TWorkDir& dir) {
         const std::string path = FileWithMode(dir, kPhrase + "\n", 0600);
         if (chown(path.c_str(), NobodyUser(), static_cast<gid_t>(-1)) != 0) {
           throw std::runtime_error(std::string("chown: ") + std::strerror(errno));
         }
         return path;
       },
       "",
       "belongs to user " + std::to_string(NobodyUser()) +
           ": it must belong to the user running the program (" + std::to_string(geteuid()) +
           ") or to root.",
       true},
      {"a directory",
       [&](const TWorkDir& dir) {
         dir.WriteFile("phrase/x", kPhrase);
         chmod(dir.File("phrase").c_str(), 0700);
         return dir.File("phrase");
       },
       "", "is a directory: it must be a regular file."},
      {"a symbolic link to a private file",
       [&](const TWorkDir& dir) {
         FileWithMode(dir, kPhrase + "\n", 0600);
         std::filesystem::create_symlink(dir.File("phrase"), dir.File("link"));
         return dir.File("link");
       },
       "", "is a symbolic link: it must be a regular file."},
      {"a named pipe nobody writes",
       [&](const TWorkDir& dir) {
         if (mkfifo(dir.File("fifo").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
         return dir.File("fifo");
       },
       "", "is a named pipe: it must be a regular file."},
      {"missing", [&](const TWorkDir& dir) { return dir.File("none"); }, "",
       std::string("cannot be read: ") + std::strerror(ENOENT) + "."},
      {"empty", [&](const TWorkDir& dir) { return FileWithMode(dir, "", 0600); }, "",
       "is empty: its first line must hold the pass phrase."},
      {"an empty first line",
       [&](const TWorkDir& dir) { return FileWithMode(dir, "\r\n" + kPhrase + "\r\n", 0600); }, "",
       "has an empty first line: it must hold the pass phrase."},
  };
  for (const TPassPhraseCase& c : cases) {
    RunCase(c.title, [&] {
      if (c.needsRoot && geteuid() != 0) {
        std::printf("Left out: %s (giving a file to another user needs root)\n", c.title);
        return;
      }
      TWorkDir dir;
      const std::string path = c.make(dir);
      const TEnvironmentChanges environment = {Variable(path)};
      const TProcessResult encode = RunZarvicEncode({}, kClear, environment);
      TWorkDir runDir;
      runDir.WriteFile("conn.ini", kSettings);
      // A phase makes zarvic decipher the password; it then connects to a closed port.
      const TRunResult run =
          RunZarvic(runDir, {"-ini=conn", "-bkp=nightly"}, "", kDefaultRunTimeout, "", environment);
      // Without a phase nothing is deciphered and the file is never read.
      const TRunResult noPhase =
          RunZarvic(runDir, {"-ini=conn"}, "", kDefaultRunTimeout, "", environment);
      EXPECT_EQ(noPhase.exitStatus, 0);
      EXPECT_FALSE(noPhase.logExists);

      if (c.problem.empty()) {
        EXPECT_EQ(encode.exitStatus, 0) << encode.stderrText;
        EXPECT_EQ(encode.stderrText, "");
        ASSERT_TRUE(encode.stdoutText.ends_with("\n"));
        const std::string stored = encode.stdoutText.substr(0, encode.stdoutText.size() - 1);
        EXPECT_EQ(DecodeSetting(stored, c.passPhrase), kClear);
        EXPECT_NE(DecodeSetting(stored, BuildPassPhrase()), kClear);
        EXPECT_EQ(run.exitStatus, 255);
        ASSERT_FALSE(run.logLines.empty());
        EXPECT_NE(run.logLines[0], "EPassPhraseError") << ::testing::PrintToString(run.logLines);
        return;
      }
      const std::string message = "The pass phrase file " + path + " " + c.problem;
      EXPECT_EQ(encode.exitStatus, 1);
      EXPECT_EQ(encode.stdoutText, "");
      EXPECT_EQ(encode.stderrText, "zarvic-encode: " + message + "\n");
      EXPECT_EQ(run.exitStatus, 255);
      EXPECT_EQ(run.logLines, (std::vector<std::string>{"EPassPhraseError", message}));
    });
  }
}

// Set but empty, the variable names no file: both programs use the build's pass phrase.
TEST(PassPhraseFileTest, AnEmptyVariableMeansTheBuildsPassPhrase) {
  const TProcessResult encode = RunZarvicEncode({}, kClear, {Variable("")});
  ASSERT_EQ(encode.exitStatus, 0) << encode.stderrText;
  EXPECT_EQ(
      DecodeSetting(encode.stdoutText.substr(0, encode.stdoutText.size() - 1), BuildPassPhrase()),
      kClear);
}

}  // namespace
}  // namespace zarvic::testing
