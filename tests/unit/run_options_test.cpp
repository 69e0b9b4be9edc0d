#include "config/run_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "config/command_line.h"
#include "config/setting_decoder.h"
#include "config/setting_encoder.h"
#include "platform/exception.h"
#include "platform/program_errors.h"
#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic {

using testing::ExpectRefusal;
namespace {

using testing::InWorkDir;
using testing::TWorkDir;

// The stored form of a clear value, as a deployment's settings file holds it.
std::string Enc(std::string_view clear) { return EncodeSetting(clear, "k9Z", BuildPassPhrase()); }

// One row of the table below. A row describes either a failure or a success: with errorClass set
// the connection part is not compared, and with errorClass empty an exception fails the row,
// because its class name differs from "".
struct TOptionsCase {
  const char* title;
  std::vector<std::string> args;
  // Names are relative to the work directory. A name such as "conf.d/.ini/x" serves to make
  // "conf.d/.ini" a directory, where the reader expects a file.
  std::map<std::string, std::string> files;
  // Expected failure (class and message), or empty for success.
  std::string errorClass;
  // "$DIR" stands for the case's work directory, whose path is known at run time only.
  std::string errorMessage;
  // Expected connection settings on success, once deciphered.
  struct {
    // A server missing from the settings file is expected here as "localhost", not as an empty
    // text.
    std::string server, databaseFile, userName, password;
  } connection;
};

// Written for cipher level 1, which applies when no level is given: server and file name in clear,
// user name and password in stored form. It must be defined before kCases, because objects in one
// source file are initialized in the order of their definitions and the table copies this text.
const std::string kIni =
    "[DB]\r\nServer=dbhost\r\nFileName=/srv/db/main.fdb\r\nUserName=" + Enc("INSTALLER") +
    "\r\nPasswd=" + Enc("s3cret") + "\r\n";
const std::string kSyntax = "Zarvic: invalid command line syntax.";
// This message and kIniData come with the same class, EIniFileError, so the text is what tells
// them apart: kIniData for a settings file that lacks a required key, this one for a login that is
// still incomplete after the options are applied.
const std::string kLogin =
    "Zarvic: invalid command line syntax. Server and database user login must be specified.";
const std::string kIniData = "Zarvic: Invalid data in the ini-file.";

// Many refused rows break two rules at once to fix the order of the checks: "-mod" without a name
// wins over a missing "none.ini". Options do not make up for what a settings file lacks, so
// "-dbf=/x.fdb" does not rescue a file without FileName. When a key is repeated the first one
// counts, giving "/a.fdb" and not "/b.fdb". Levels outside the range are pulled into it, 5 acting
// as 2 and -3 as 0, while text that is no number means 1.
const TOptionsCase kCases[] = {
    // The option checks, in their order, before any file is looked at.
    {"mod empty before missing ini",
     {"-mod", "-pwd=x", "-ini=none"},
     {},
     "ECmdLineError",
     kSyntax,
     {}},
    {"mod without pwd",
     {"-mod=john", "-ini=conn"},
     {{"conn.ini", kIni}},
     "ECmdLineError",
     kSyntax,
     {}},
    {"mod with empty pwd",
     {"-mod=john", "-pwd", "-ini=conn"},
     {{"conn.ini", kIni}},
     "ECmdLineError",
     kSyntax,
     {}},
    {"del empty", {"-del=", "-ini=conn"}, {{"conn.ini", kIni}}, "ECmdLineError", kSyntax, {}},
    {"del with mod",
     {"-mod=a", "-pwd=b", "-del=a", "-ini=conn"},
     {{"conn.ini", kIni}},
     "ECmdLineError",
     kSyntax,
     {}},
    {"dis without inf", {"-dis", "-ini=conn"}, {{"conn.ini", kIni}}, "ECmdLineError", kSyntax, {}},
    {"dis with empty inf",
     {"-dis", "-inf=", "-ini=conn"},
     {{"conn.ini", kIni}},
     "ECmdLineError",
     kSyntax,
     {}},
    {"upd with sql", {"-upd=K", "-sql=fix", "-ini=none"}, {}, "ECmdLineError", kSyntax, {}},
    {"missing script before missing ini",
     {"-sql=fix", "-ini=none"},
     {},
     "EFileMissingError",
     "Zarvic: File not found:\r\n\r\n$DIR/fix.sql",
     {}},
    {"missing script with a directory",
     {"-sql=sub/../s/fix.v2"},
     {{"s/other.sql", ""}},
     "EFileMissingError",
     "Zarvic: File not found:\r\n\r\n$DIR/s/fix.v2",
     {}},
    {"missing ini",
     {"-ini=conn"},
     {},
     "EFileMissingError",
     "Zarvic: File not found:\r\n\r\n$DIR/conn.ini",
     {}},
    {"ini without FileName, dbf given",
     {"-ini=conn", "-dbf=/x.fdb"},
     {{"conn.ini", "UserName=" + Enc("U") + "\nPasswd=" + Enc("p") + "\n"}},
     "EIniFileError",
     kIniData,
     {}},
    {"ini without user",
     {"-ini=conn"},
     {{"conn.ini", "FileName=/x.fdb\nPasswd=" + Enc("p")}},
     "EIniFileError",
     kIniData,
     {}},
    {"ini without password",
     {"-ini=conn", "-pas=x"},
     {{"conn.ini", "FileName=/x.fdb\nUserName=" + Enc("U")}},
     "EIniFileError",
     kIniData,
     {}},
    {"untrimmed keys do not match",
     {"-ini=conn"},
     {{"conn.ini", "FileName = /x.fdb\nUserName=" + Enc("U") + "\nPasswd=" + Enc("p")}},
     "EIniFileError",
     kIniData,
     {}},
    {"settings file is a directory",
     {"-ini=conf.d/"},
     {{"conf.d/.ini/x", ""}},
     "EFOpenError",
     "Cannot open file \"$DIR/conf.d/.ini\". Is a directory",
     {}},
    {"node empty", {"-ini=conn", "-node"}, {{"conn.ini", kIni}}, "EIniFileError", kLogin, {}},
    {"no settings file, no server",
     {"-ini=", "-usr=a", "-pas=b", "-dbf=/x.fdb"},
     {},
     "EIniFileError",
     kLogin,
     {}},
    {"nothing at all", {}, {}, "EIniFileError", kLogin, {}},
    {"decoded password empty",
     {"-ini=conn"},
     {{"conn.ini", "FileName=/x.fdb\nUserName=SYSDBA\nPasswd=abcQU"}},
     "EIniFileError",
     kLogin,
     {}},
    {"update without database file",
     {"-ini=", "-node=h", "-usr=u", "-pas=p", "-upd=K"},
     {},
     "ECmdLineError",
     kSyntax,
     {}},
    {"empty bkp still needs a database file",
     {"-node=h", "-usr=u", "-pas=p", "-bkp"},
     {},
     "ECmdLineError",
     kSyntax,
     {}},
    {"res needs a database file",
     {"-node=h", "-usr=u", "-pas=p", "-dbf=", "-res=y"},
     {},
     "ECmdLineError",
     kSyntax,
     {}},
    {"script without database file",
     {"-node=h", "-usr=u", "-pas=p", "-sql=fix"},
     {{"fix.sql", ""}},
     "ECmdLineError",
     kSyntax,
     {}},

    // Complete settings.
    {"settings decoded at level 1",
     {"-ini=conn"},
     {{"conn.ini", kIni}},
     "",
     "",
     {"dbhost", "/srv/db/main.fdb", "INSTALLER", "s3cret"}},
    {"keys in any letter case and any section",
     {"-ini=conn.cfg"},
     {{"conn.cfg", "[A]\nfilename=/a.fdb\n[B]\nUSERNAME=" + Enc("u") + "\npasswd=" + Enc("p") +
                       "\nFileName=/b.fdb"}},
     "",
     "",
     {"localhost", "/a.fdb", "u", "p"}},
    {"AdminName when UserName is empty",
     {"-ini=conn"},
     {{"conn.ini",
       "FileName=/a.fdb\nUserName=\nAdminName=" + Enc("admin") + "\nPasswd=" + Enc("p")}},
     "",
     "",
     {"localhost", "/a.fdb", "admin", "p"}},
    {"short stored user name used unchanged",
     {"-ini=conn"},
     {{"conn.ini", "FileName=/a.fdb\nUserName=SYSDBA\nPasswd=" + Enc("p")}},
     "",
     "",
     {"localhost", "/a.fdb", "SYSDBA", "p"}},
    {"level 0 decodes only the password",
     {"-ini=conn", "-e=0"},
     {{"conn.ini", "Server=h\nFileName=/a.fdb\nUserName=" + Enc("u") + "\nPasswd=" + Enc("p")}},
     "",
     "",
     {"h", "/a.fdb", Enc("u"), "p"}},
    {"negative level decodes only the password",
     {"-ini=conn", "-e=-3"},
     {{"conn.ini", "FileName=/a.fdb\nUserName=plain\nPasswd=" + Enc("p")}},
     "",
     "",
     {"localhost", "/a.fdb", "plain", "p"}},
    {"invalid level is 1",
     {"-ini=conn", "-e=two"},
     {{"conn.ini", kIni}},
     "",
     "",
     {"dbhost", "/srv/db/main.fdb", "INSTALLER", "s3cret"}},
    {"level 2 decodes everything",
     {"-ini=conn", "-e=2"},
     {{"conn.ini", "Server=" + Enc("10.0.0.7") + "\nFileName=" + Enc("/srv/db/c.fdb") +
                       "\nUserName=" + Enc("u") + "\nPasswd=" + Enc("p")}},
     "",
     "",
     {"10.0.0.7", "/srv/db/c.fdb", "u", "p"}},
    {"level 5 is level 2; a missing server is the local one",
     {"-ini=conn", "-e=5"},
     {{"conn.ini",
       "FileName=" + Enc("/srv/db/c.fdb") + "\nUserName=" + Enc("u") + "\nPasswd=" + Enc("p")}},
     "",
     "",
     {"localhost", "/srv/db/c.fdb", "u", "p"}},
    {"overrides are never decoded",
     {"-ini=conn", "-node=n", "-dbf=d", "-usr=u", "-pas=" + Enc("x")},
     {{"conn.ini", kIni}},
     "",
     "",
     {"n", "d", "u", Enc("x")}},
    {"empty dbf is fine for a report",
     {"-ini=conn", "-dbf", "-inf=r", "-dis"},
     {{"conn.ini", kIni}},
     "",
     "",
     {"dbhost", "", "INSTALLER", "s3cret"}},
    {"command line alone",
     {"-node=h", "-usr=u", "-pas=p", "-mod=john", "-pwd=x"},
     {},
     "",
     "",
     {"h", "", "u", "p"}},
    {"empty bkp runs no backup but is accepted with a database file",
     {"-node=h", "-usr=u", "-pas=p", "-dbf=/d.fdb", "-bkp", "-res=y"},
     {},
     "",
     "",
     {"h", "/d.fdb", "u", "p"}},
};

// The steps are taken one by one here, split, read and decipher, so that the settings can be
// compared in clear. SCOPED_TRACE puts the row's title into the failure messages.
TEST(ReadOptionsTest, OrderMessagesAndSettings) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    TWorkDir dir;
    for (const auto& [name, bytes] : c.files) dir.WriteFile(name, bytes);
    TTextList options;
    std::string commandLine = "zarvic";
    std::vector<const char*> argv = {"zarvic"};
    // The pointers refer to the strings of the table row, which outlive the calls that use them.
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    // The arguments are joined into one command-line text and cut again, so the rows also cover
    // the dash and the quoting that the entries handed to ReadOptions no longer have.
    SplitCmdLine(options, DefaultSwitchSet(),
                 CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()));
    TRunPlan run;
    try {
      ReadOptions(options, dir.Path(), run);
      // Deciphering stands inside the try as well, so a refusal from either call is held to the
      // row's expected class and message.
      DecipherSettings(run.connection);
      // Reached when nothing was thrown; a row that expects an error fails here, since its class
      // is not empty.
      EXPECT_EQ(c.errorClass, "") << "no error raised";
      EXPECT_EQ(run.connection.server, c.connection.server);
      EXPECT_EQ(run.connection.databaseFile, c.connection.databaseFile);
      EXPECT_EQ(run.connection.userName, c.connection.userName);
      EXPECT_EQ(run.connection.password, c.connection.password);
    } catch (const Exception& e) {
      // The expected value is a std::string, so this compares the text. Where the expected name is
      // a literal, the tests use EXPECT_STREQ, which avoids comparing two pointers.
      EXPECT_EQ(e.ClassName(), c.errorClass);
      EXPECT_EQ(e.Message(), InWorkDir(c.errorMessage, dir.Path()));
    }
  }
}

// Reading the options deciphers nothing: enciphered values keep their stored bytes, marked, until
// a run that uses the server asks for them; a command-line value replaces its mark.
TEST(ReadOptionsTest, EncipheredValuesWaitForDeciphering) {
  // At level 2 the four connection values are stored enciphered, so a mark is expected on those
  // the command line does not replace.
  TWorkDir dir;
  const std::string server = Enc("10.0.0.7"), file = Enc("/srv/db/c.fdb"), user = Enc("u1"),
                    password = Enc("p1");
  dir.WriteFile("conn.ini", "Server=" + server + "\nFileName=" + file + "\nUserName=" + user +
                                "\nPasswd=" + password);
  TTextList options = {"ini=conn", "e=2", "node=plain-host"};
  TRunPlan run;
  ReadOptions(options, dir.Path(), run);
  TConnectionSettings& conn = run.connection;
  // The mark must go together with the stored value: if it stayed set, the clear host name would
  // later be taken for enciphered text.
  EXPECT_FALSE(conn.enciphered.server);
  EXPECT_EQ(conn.server, "plain-host");
  EXPECT_TRUE(conn.enciphered.databaseFile);
  EXPECT_EQ(conn.databaseFile, StoredCipherText(file));
  EXPECT_TRUE(conn.enciphered.userName);
  EXPECT_EQ(conn.userName, StoredCipherText(user));
  EXPECT_TRUE(conn.enciphered.password);
  EXPECT_EQ(conn.password, StoredCipherText(password));

  DecipherSettings(conn);
  // A value without a mark passes through deciphering unchanged.
  EXPECT_EQ(conn.server, "plain-host");
  EXPECT_EQ(conn.databaseFile, "/srv/db/c.fdb");
  EXPECT_EQ(conn.userName, "u1");
  EXPECT_EQ(conn.password, "p1");
  // With the marks cleared, a further call has nothing left to decode; a mark that stayed would
  // send clear text through the decoder.
  EXPECT_FALSE(conn.enciphered.databaseFile || conn.enciphered.userName ||
               conn.enciphered.password);
  // Deciphering twice changes nothing.
  DecipherSettings(conn);
  EXPECT_EQ(conn.password, "p1");
}

TEST(ReadOptionsTest, RunFlagsAndFileNames) {
  TWorkDir dir;
  // The script has to exist, since a missing one is refused while the options are read. The report
  // file below has no such condition because the run creates it.
  dir.WriteFile("scripts/fix.sql", "");
  // The empty "ini=" means that no settings file is used, so server, user, password and database
  // file must come from the options. "e=$2" shows that the level takes the hexadecimal notation of
  // the integer conversion.
  TTextList options = {
      "ini=",         "node=h", "usr=u",       "pas=p", "dbf=/d.fdb", "sql=scripts/fix",
      "inf=out/info", "e=$2",   "bkp=nightly", "res=",  "del=old"};
  TRunPlan run;
  ReadOptions(options, dir.Path(), run);
  EXPECT_TRUE(run.ScriptMode);
  EXPECT_FALSE(run.UpdateMode);
  EXPECT_TRUE(run.InfoMode);
  // Set by del here; neither mod nor dis is given.
  EXPECT_TRUE(run.UserMode);
  EXPECT_EQ(run.CipherLevel, 2);
  // The name is completed in two ways: the default extension is added and the path is made
  // absolute from the work directory.
  EXPECT_EQ(run.scriptFile, dir.Path() + "/scripts/fix.sql");
  EXPECT_EQ(run.reportFile, dir.Path() + "/out/info.ini");  // need not exist
  EXPECT_EQ(run.backupFile, "nightly");                     // a server-side name, unchanged
  // "res=" names no file. Next to "bkp=nightly" it asks for this run's backup, which the plan
  // records in restoreSource and not as a name.
  EXPECT_EQ(run.restoreFile, "");
  EXPECT_EQ(run.maintainedUser, "old");
  EXPECT_EQ(run.updateGroup, "");
}

// What the later steps do is read from the plan alone: the login action, the report's user list
// and server name, the restore's source, and whether the server is needed at all. Options are
// found by their first occurrence, in any letter case; some count by their presence alone.
TEST(ReadOptionsTest, PlanSteersTheLaterSteps) {
  using L = TLoginAction;
  using R = TRestoreSource;
  // The rows check what the options mean together. A restore needs exactly one source: "-bkp=a
  // -res" takes this run's backup, "-res=b" the named file. Both names at once, or neither, give
  // kRefused. An empty "-bkp=" counts as no backup, so "-bkp= -res=b" is a plain restore from a
  // file.
  struct {
    const char* title;
    std::vector<std::string> args;  // after -ini=conn, which gives a complete connection
    TLoginAction loginAction;
    std::string maintainedUser;
    TRestoreSource restoreSource;
    // Set by the presence of dis, whatever its value: "-dis=no" turns the list on too.
    bool reportUserList;
    // Records that node was given, not that it changed anything: "-node=dbhost" repeats the
    // settings file's value and still counts.
    bool serverOnCommandLine;
    // Follows from the work asked for. "-node=h" alone needs no server, and neither does an empty
    // "-bkp="; a refused restore counts as needing one.
    bool usesServer;
  } cases[] = {
      {"nothing asked", {}, L::kNone, "", R::kNone, false, false, false},
      {"empty bkp", {"-bkp="}, L::kNone, "", R::kNone, false, false, false},
      {"bkp", {"-bkp=nightly"}, L::kNone, "", R::kNone, false, false, true},
      {"mod", {"-mod=john", "-pwd=x"}, L::kCreateOrChange, "john", R::kNone, false, false, true},
      {"del in capitals", {"-DEL=old"}, L::kRemove, "old", R::kNone, false, false, true},
      {"first del", {"-del=one", "-del=two"}, L::kRemove, "one", R::kNone, false, false, true},
      {"dis", {"-inf=r", "-Dis"}, L::kNone, "", R::kNone, true, false, true},
      {"dis with a value", {"-inf=r", "-dis=no"}, L::kNone, "", R::kNone, true, false, true},
      {"inf", {"-inf=r"}, L::kNone, "", R::kNone, false, false, true},
      {"res after bkp", {"-bkp=a", "-res"}, L::kNone, "", R::kThisRunsBackup, false, false, true},
      {"res in capitals", {"-RES=b"}, L::kNone, "", R::kRestoreFile, false, false, true},
      {"res, empty bkp", {"-bkp=", "-res=b"}, L::kNone, "", R::kRestoreFile, false, false, true},
      {"first res", {"-res=b", "-res"}, L::kNone, "", R::kRestoreFile, false, false, true},
      {"res and bkp", {"-bkp=a", "-res=b"}, L::kNone, "", R::kRefused, false, false, true},
      {"res empty", {"-res"}, L::kNone, "", R::kRefused, false, false, true},
      {"both empty", {"-bkp", "-res="}, L::kNone, "", R::kRefused, false, false, true},
      {"node in capitals", {"-NODE=h"}, L::kNone, "", R::kNone, false, true, false},
      {"node, same value", {"-node=dbhost", "-inf=r"}, L::kNone, "", R::kNone, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TWorkDir dir;
    dir.WriteFile("conn.ini", kIni);
    std::vector<const char*> argv = {"zarvic", "-ini=conn"};
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    TRunPlan plan;
    // A refused restore source is a value in the plan and not an exception, so these rows need no
    // try. Nothing is deciphered either, as the decisions do not depend on the clear values.
    ReadRunPlan(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()), dir.Path(), plan);
    EXPECT_EQ(plan.loginAction, c.loginAction);
    EXPECT_EQ(plan.maintainedUser, c.maintainedUser);
    EXPECT_EQ(plan.restoreSource, c.restoreSource);
    EXPECT_EQ(plan.reportUserList, c.reportUserList);
    EXPECT_EQ(plan.serverOnCommandLine, c.serverOnCommandLine);
    EXPECT_EQ(RunUsesServer(plan), c.usesServer);
  }
}

// The wait option: seconds as decimal digits with an optional fraction, kept in milliseconds. Any
// other value, or none, is a command-line error, raised before any file is looked at.
TEST(ReadOptionsTest, WaitSeconds) {
  using std::chrono::milliseconds;
  // Digits beyond the third decimal are dropped, not rounded: 1.0009 seconds is 1000.9 and becomes
  // 1000 milliseconds. A number of 20 digits is held at 1'000'000'000'000 milliseconds instead of
  // overflowing or being refused. In "-WAIT=3 -wait=x" the first occurrence counts, so the bad
  // second value does no harm. Without the option the wait is 0.
  struct {
    std::vector<std::string> args;
    std::optional<milliseconds> wait;  // nothing: refused
  } cases[] = {
      {{}, milliseconds(0)},
      {{"-wait="}, std::nullopt},
      {{"-wait"}, std::nullopt},
      {{"-wait=abc"}, std::nullopt},
      {{"-wait=-1"}, std::nullopt},
      {{"-wait=+5"}, std::nullopt},
      {{"-wait=1e3"}, std::nullopt},
      {{"-wait=.5"}, std::nullopt},
      {{"-wait=5."}, std::nullopt},
      {{"-wait=5 "}, std::nullopt},
      {{"-wait=2,5"}, std::nullopt},
      {{"-wait=0x10"}, std::nullopt},
      {{"-wait=5"}, milliseconds(5000)},
      {{"-wait=2.5"}, milliseconds(2500)},
      {{"-wait=0"}, milliseconds(0)},
      {{"-wait=0.125"}, milliseconds(125)},
      {{"-wait=1.0009"}, milliseconds(1000)},
      {{"-wait=007"}, milliseconds(7000)},
      {{"-WAIT=3", "-wait=x"}, milliseconds(3000)},
      {{"-wait=99999999999999999999"}, milliseconds(1'000'000'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TWorkDir dir;
    dir.WriteFile("conn.ini", kIni);
    std::vector<const char*> argv = {"zarvic", "-ini=conn"};
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    TRunPlan plan;
    try {
      ReadRunPlan(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()), dir.Path(),
                  plan);
      // ASSERT, not EXPECT: the next check reads the optional, which is undefined when it is
      // empty, so the test must stop here.
      ASSERT_TRUE(c.wait.has_value()) << "no error raised";
      EXPECT_EQ(plan.attachWait, *c.wait);
      EXPECT_FALSE(plan.connection.attachDeadline.has_value());  // the run driver sets it
    } catch (const Exception& e) {
      // A row with a valid wait that is refused after all fails here, and the message tells why.
      EXPECT_FALSE(c.wait.has_value()) << e.Message();
      EXPECT_STREQ(e.ClassName(), "ECmdLineError");
      EXPECT_EQ(e.Message(), kSyntax);
    }
  }

  // Refused before the settings file is looked for.
  TWorkDir empty;
  TTextList options = {"ini=none", "wait=soon"};
  TRunPlan plan;
  // The directory holds no none.ini, so looking for the file first would raise EFileMissingError
  // instead.
  ExpectRefusal<ECmdLineError>([&] { ReadOptions(options, empty.Path(), plan); }, kSyntax);
}

// A password file gives the bytes of its first line, up to LF or CR LF and nothing else trimmed;
// pasfile replaces the settings file's password as it stands (never deciphered), pwdfile stands
// for the pwd of mod.
TEST(ReadOptionsTest, PasswordFilesGiveTheirFirstLine) {
  // The line is cut at the first LF and one CR directly before it goes too. In the row with blanks
  // the bytes end in CR CR LF: the last CR belongs to the line end and the one before it stays in
  // the password, as do the leading blank, the quotes and the tab. A text without LF is taken
  // whole.
  struct {
    const char* title;
    std::vector<std::string> args;  // after -ini=conn, which gives a complete connection
    std::string fileBytes;          // of pw.txt
    std::string password;           // the connection's, once deciphered
    // Empty unless mod is given. In the last row pwdfile names a file that does not exist, so an
    // attempt to read it would raise an error.
    std::string loginPassword;      // the maintained login's
  } cases[] = {
      {"CR LF ends the line", {"-pasfile=pw.txt"}, "Secret 1\r\nsecond line\r\n", "Secret 1", ""},
      {"LF ends the line", {"-pasfile=pw.txt"}, "Secret 2\nSecret 3\n", "Secret 2", ""},
      {"no line end", {"-pasfile=pw.txt"}, "Secret 4", "Secret 4", ""},
      {"blanks, quotes and a lone CR stay",
       {"-pasfile=pw.txt"},
       " a\rb \"c\"=\t\r\r\n",
       " a\rb \"c\"=\t\r",
       ""},
      {"a stored form is taken as it stands", {"-pasfile=pw.txt"}, Enc("x") + "\n", Enc("x"), ""},
      {"relative to the current directory, in any letter case",
       {"-PasFile=sub/../pw.txt"},
       "Secret 5\n",
       "Secret 5",
       ""},
      {"pwdfile with mod",
       {"-mod=john", "-pwdfile=pw.txt"},
       "Login pw\r\nrest",
       "s3cret",
       "Login pw"},
      {"the same file for both",
       {"-mod=john", "-pwdfile=pw.txt", "-pasfile=pw.txt"},
       "Both\n",
       "Both",
       "Both"},
      {"pwdfile without mod is not read", {"-pwdfile=none.txt"}, "", "s3cret", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TWorkDir dir;
    // Its own password is "s3cret", the value expected wherever pasfile is absent.
    dir.WriteFile("conn.ini", kIni);
    // Written for the sake of the directory, which the path "sub/../pw.txt" passes through.
    dir.WriteFile("sub/x", "");
    dir.WriteFile("pw.txt", c.fileBytes);
    std::vector<const char*> argv = {"zarvic", "-ini=conn"};
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    TRunPlan plan;
    ReadRunPlan(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()), dir.Path(), plan);
    // Applied to rows with a pasfile too: its bytes must come out unchanged even when they look
    // like a stored form, as with Enc("x").
    DecipherSettings(plan.connection);
    EXPECT_EQ(plan.connection.password, c.password);
    EXPECT_EQ(plan.maintainedUserPassword, c.loginPassword);
    // Replacing the password must not disturb the user name, which still comes from the settings
    // file and is deciphered.
    EXPECT_EQ(plan.connection.userName, "INSTALLER");
  }
}

// A password given both ways, a file option without a name or with nothing on its first line,
// and a file that is not there or cannot be read: refused like the other options and the
// settings file, the option checks before any file is looked at.
TEST(ReadOptionsTest, PasswordFileRefusals) {
  const std::string missing = "Zarvic: File not found:\r\n\r\n";
  // An option counts as given even when its value is empty, so "-PAS" beside pasfile is a
  // conflict, and pwd with pwdfile is refused even without mod. Standard input, written "-",
  // cannot supply both passwords. An empty first line is refused differently by purpose: for
  // pwdfile it is a syntax error, for pasfile an incomplete login. Of two missing files the
  // settings file is reported, "none.ini" before "none.txt".
  struct {
    const char* title;
    std::vector<std::string> args;
    std::string errorClass;
    std::string errorMessage;
  } cases[] = {
      {"pas and pasfile, settings file missing",
       {"-ini=none", "-pas=x", "-pasfile=pw.txt"},
       "ECmdLineError",
       kSyntax},
      {"empty pas and pasfile", {"-ini=conn", "-pasfile=pw.txt", "-PAS"}, "ECmdLineError", kSyntax},
      {"pwd and pwdfile with mod",
       {"-ini=conn", "-mod=u", "-pwd=x", "-pwdfile=pw.txt"},
       "ECmdLineError",
       kSyntax},
      {"empty pwd and pwdfile with mod",
       {"-ini=conn", "-mod=u", "-pwd=", "-pwdfile=pw.txt"},
       "ECmdLineError",
       kSyntax},
      {"pwd and pwdfile without mod",
       {"-ini=conn", "-pwdfile=pw.txt", "-Pwd=x"},
       "ECmdLineError",
       kSyntax},
      {"both from standard input",
       {"-ini=conn", "-mod=u", "-pwdfile=-", "-pasfile=-"},
       "ECmdLineError",
       kSyntax},
      {"both from standard input, no names",
       {"-ini=conn", "-mod=u", "-pwdfile", "-pasfile"},
       "ECmdLineError",
       kSyntax},
      {"both from standard input, \"-\" itself",
       {"-ini=conn", "-mod=u", "-pwdfile-", "-pasfile=\"-\""},
       "ECmdLineError",
       kSyntax},
      {"empty first line of pwdfile",
       {"-ini=conn", "-mod=u", "-pwdfile=empty-line.txt"},
       "ECmdLineError",
       kSyntax},
      {"empty first line of pasfile",
       {"-ini=conn", "-pasfile=empty-line.txt"},
       "EIniFileError",
       kLogin},
      {"missing pasfile, no default extension",
       {"-ini=conn", "-pasfile=pw"},
       "EFileMissingError",
       missing + "$DIR/pw"},
      {"missing pwdfile",
       {"-ini=conn", "-mod=u", "-pwdfile=sub/../none.txt"},
       "EFileMissingError",
       missing + "$DIR/none.txt"},
      {"settings file first",
       {"-ini=none", "-mod=u", "-pwdfile=none.txt"},
       "EFileMissingError",
       missing + "$DIR/none.ini"},
      {"pasfile is a directory",
       {"-ini=conn", "-pasfile=sub"},
       "EFOpenError",
       "Cannot open file \"$DIR/sub\". Is a directory"},
      {"pwdfile is a directory",
       {"-ini=conn", "-mod=u", "-pwdfile=sub/"},
       "EFOpenError",
       "Cannot open file \"$DIR/sub\". Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TWorkDir dir;
    dir.WriteFile("conn.ini", kIni);
    dir.WriteFile("pw.txt", "Secret\n");
    // The password stands on the second line, so a reader that skipped empty lines would find one
    // and the expected refusal would not come.
    dir.WriteFile("empty-line.txt", "\r\nSecret\r\n");
    // Makes "sub" a directory, which exists but cannot be read as a password file. The path in the
    // message has no trailing slash, even for "-pwdfile=sub/".
    dir.WriteFile("sub/x", "");
    std::vector<const char*> argv = {"zarvic"};
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    TRunPlan plan;
    try {
      ReadRunPlan(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()), dir.Path(),
                  plan);
      // Does not end the test, so the remaining rows still run.
      ADD_FAILURE() << "no error raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), c.errorClass);
      EXPECT_EQ(e.Message(), InWorkDir(c.errorMessage, dir.Path()));
    }
  }
}

// The split comes first: a text without a single entry is refused before any option is read.
TEST(ReadOptionsTest, RunPlanOfAnEmptyCommandLine) {
  TRunPlan plan;
  try {
    // The 0 in the expected message is the position of the first entry, which an empty text does
    // not have.
    ReadRunPlan("", "/tmp", plan);
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EStringListError");
    EXPECT_EQ(e.Message(), "List index out of bounds (0)");
  }
}

// The error log reports the run flags in force when a check fails: both are set before the
// check that refuses them together.
TEST(ReadOptionsTest, FlagsAreSetBeforeTheirCombinationIsRefused) {
  TTextList options = {"upd=K", "sql=fix"};
  TRunPlan run;
  // ReadOptions fills the caller's plan as it goes, so what was set before the exception can still
  // be read afterwards.
  ExpectRefusal<ECmdLineError>([&] { ReadOptions(options, "/tmp", run); },
                               "Zarvic: invalid command line syntax.");
  EXPECT_TRUE(run.UpdateMode);
  EXPECT_TRUE(run.ScriptMode);

  TTextList modOnly = {"mod=", "upd=K"};
  TRunPlan early;
  ExpectRefusal<ECmdLineError>([&] { ReadOptions(modOnly, "/tmp", early); },
                               "Zarvic: invalid command line syntax.");
  // The empty mod is refused before upd is looked at, so the flag keeps its initial value.
  // Together with the case above this fixes the order: the mod check, the two flags, then the
  // check of their combination.
  EXPECT_FALSE(early.UpdateMode);
}

// The error log's place (log) is read before every other option and gets no default extension;
// plan counts by its presence. An empty log value leaves no place but the default.
TEST(ReadOptionsTest, ErrorLogPlaceAndPlan) {
  // The path is made absolute from the work directory, with "sub/../errors" becoming
  // "$DIR/errors", although no "sub" exists. Of two log options the first one counts.
  struct {
    const char* title;
    std::vector<std::string> args;  // after -ini=conn, which gives a complete connection
    std::string errorLogFile;       // "$DIR" for the work directory
    bool dryRun;
    bool refused;
  } cases[] = {
      {"neither", {}, "", false, false},
      {"relative, no default extension", {"-log=sub/../errors"}, "$DIR/errors", false, false},
      {"absolute, in capitals", {"-LOG=/var/log/zarvic.txt"}, "/var/log/zarvic.txt", false, false},
      {"first log", {"-log=a.log", "-log=b.log"}, "$DIR/a.log", false, false},
      {"plan", {"-plan"}, "", true, false},
      {"plan with a value, in capitals", {"-PLAN=no", "-log=x"}, "$DIR/x", true, false},
      {"empty log", {"-log=", "-plan"}, "", false, true},
      {"log without a value", {"-log"}, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TWorkDir dir;
    dir.WriteFile("conn.ini", kIni);
    std::vector<const char*> argv = {"zarvic", "-ini=conn"};
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    TRunPlan plan;
    try {
      ReadRunPlan(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()), dir.Path(),
                  plan);
      EXPECT_FALSE(c.refused) << "no error raised";
    } catch (const Exception& e) {
      EXPECT_TRUE(c.refused) << e.ClassName() << ": " << e.Message();
      EXPECT_STREQ(e.ClassName(), "ECmdLineError");
      EXPECT_EQ(e.Message(), kSyntax);
    }
    // Compared after a refusal as well. For "-log= -plan" the refusal comes before plan is read,
    // so dryRun is still false and the place still empty.
    EXPECT_EQ(plan.errorLogFile, InWorkDir(c.errorLogFile, dir.Path()));
    EXPECT_EQ(plan.dryRun, c.dryRun);
  }
}

// The lines that name what a run leaves without effect: names no run reads, later entries of a
// name given before (letter case ignored), values without a name; never a value.
TEST(OptionsWithoutEffectTest, NamesEachOptionTheRunDoesNotUse) {
  struct {
    const char* title;
    std::vector<const char*> args;
    std::vector<std::string> lines;
  } cases[] = {
      {"every option of the program",
       {"-ini=a", "-inf=b",     "-upd=K",     "-sql=c", "-e=0",  "-bkp=d",  "-res",   "-chk=e",
        "-mod=f", "-pwd=g",     "-pwdfile=h", "-del=i", "-dis",  "-node=j", "-dbf=k", "-usr=l",
        "-pas=m", "-pasfile=n", "-wait=1",    "-log=o", "-plan", "-v"},
       {}},
      {"names in capitals", {"-INI=a", "-Upd=K", "-PLAN", "-V"}, {}},
      {"a misspelt backup",
       {"-ini=a", "-bakp=nightly"},
       {"not an option of this program, no effect: -bakp"}},
      {"a misspelt password keeps its value to itself",
       {"-pass=secret"},
       {"not an option of this program, no effect: -pass"}},
      {"given twice",
       {"-upd=A", "-ini=a", "-UPD=B", "-upd=C"},
       {"given before, only the first counts, no effect: -UPD",
        "given before, only the first counts, no effect: -upd"}},
      {"a value without a name",
       {"-ini=a", "stray"},
       {"not an option of this program, no effect: a value without a name"}},
      {"a long option", {"--help", "-dbf=x"}, {"not an option of this program, no effect: --help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<const char*> argv = {"zarvic"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const TTextList options =
        SplitOptions(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(OptionsWithoutEffect(options), c.lines) << ::testing::PrintToString(options);
  }
}

}  // namespace
}  // namespace zarvic
