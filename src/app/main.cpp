// Zarvic's entry point: no questions, and no console output unless an option asks for it; the
// outcome is the exit status, the error log and the report.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string_view>

#include "app/run_driver.h"
#include "config/command_line.h"
#include "db/client_library.h"
#include "platform/file_names.h"
#include "platform/process_start.h"

namespace {

// The version of this build, also kept in the binary for those who look.
[[gnu::used]] const char kVersionText[] = "zarvic " ZARVIC_VERSION "\n";

constexpr std::string_view kUsage =
    "Usage: zarvic -OPTION[=VALUE]...\n"
    "       zarvic -chk=FILE [-v] [-log=PATH]\n"
    "       zarvic --help | --version\n"
    "\n"
    "Unattended maintenance of a Firebird database: logins, report, backup, restore, then the\n"
    "update scripts of the current directory or one SQL script, each only when asked for.\n"
    "Nothing is asked; the outcome is the exit status and, after a failure, the error log.\n"
    "\n"
    "Options (-name=value or -name value; names ignore letter case):\n"
    "  -ini=FILE        settings file with the connection settings\n"
    "  -inf=FILE        write the information report to FILE\n"
    "  -upd=GROUP       run the scripts updatedb_GROUP<n>.sql above the schema version\n"
    "  -sql=FILE        run this one SQL script (not with -upd)\n"
    "  -e=N             cipher level of the settings file (default 1)\n"
    "  -bkp=FILE        back the database up into FILE on the server\n"
    "  -res[=FILE]      restore the database from FILE, or from this run's backup\n"
    "  -chk=FILE        read the backup FILE on this machine through and exit (0: whole);\n"
    "                   touches no server or database\n"
    "  -mod=USER        create the login USER, or change it when it exists (needs -pwd)\n"
    "  -pwd=PASSWORD    the password for -mod\n"
    "  -pwdfile=PATH    the password for -mod read from PATH (- for standard input)\n"
    "  -del=USER        remove the login USER\n"
    "  -dis             put the server's logins into the report (needs -inf)\n"
    "  -node=SERVER     server, instead of the settings file's\n"
    "  -dbf=DATABASE    database file as the server sees it, instead of the settings file's\n"
    "  -usr=USER        login, instead of the settings file's\n"
    "  -pas=PASSWORD    password, instead of the settings file's\n"
    "  -pasfile=PATH    the password of -pas read from PATH (- for standard input)\n"
    "  -wait=SECONDS    keep trying to attach while the server is not reachable or not ready\n"
    "  -log=PATH        the error log at PATH instead of ./dbupdateerror.log\n"
    "  -plan            show what the run would do, and change nothing\n"
    "  -v               show the progress of the run on standard error\n"
    "  --help           show this text and exit (only as the one argument)\n"
    "  --version        show the version and exit (only as the one argument)\n"
    "\n"
    "Exit status:\n"
    "  0                success; no script was run\n"
    "  1 to 125         success; that many script files were run (125: 125 or more)\n"
    "  255              failure; read the error log (./dbupdateerror.log, or the -log file)\n"
    "  anything else    zarvic did not end by itself (126, 127: not started; 128+N: signal N)\n";

// --help and --version count only as the one argument: any other command line is a run (where an
// unknown option has no effect). Returns the exit status when it answered.
std::optional<int> AnswerInformationRequest(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const std::string_view argument = argv[1];
  std::string_view text;
  if (argument == "--help") {
    text = kUsage;
  } else if (argument == "--version") {
    text = kVersionText;
  } else {
    return std::nullopt;
  }
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  return written ? 0 : zarvic::ExitStatusOf(-1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarvic;
  PrepareProcess();
  if (const std::optional<int> answered = AnswerInformationRequest(argc, argv)) return *answered;
  std::string currentDirectory;
  try {
    currentDirectory = CurrentDirectory();
  } catch (const Exception&) {
    return ExitStatusOf(-1);  // no place for an error log either
  }
  TRunState state;
  int32_t result = -1;
  try {
    TMainDM MainDM;
    result = RunDriver(state, MainDM, CommandLineFromArgv(argc, argv), currentDirectory);
  } catch (const std::exception& error) {
    result = RecordUnexpectedFailure(state, error, currentDirectory);
  }
  const int status = ExitStatusOf(result);
#ifndef ZARVIC_SANITIZED
  // By now every connection and service attachment is closed (the data module is gone) and every
  // file Zarvic wrote is complete and closed. What the client library still does at exit is its
  // own clean-up: it stops its threads and frees its memory, and waits 50 ms on the way, longer
  // than a whole short run. The process ends without it; the system releases the rest. (The
  // sanitizer build keeps the exit handlers, since its leak check is one of them.)
  if (ClientLibraryLoaded()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
#endif
  return status;
}
