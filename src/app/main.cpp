// Zarvic's entry point: no console output, no questions; the outcome is the exit status, the
// error log and the report.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "app/error_log.h"
#include "app/run_driver.h"
#include "config/command_line.h"
#include "db/client_library.h"
#include "platform/file_names.h"

// The version of this build, kept in the binary for those who look (zarvic itself never prints).
[[gnu::used]] static const char kVersionText[] = "zarvic " ZARVIC_VERSION;

int main(int argc, char** argv) {
  using namespace zarvic;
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
    // Not one of the program's error objects (out of memory, say): still a failure that the
    // installer must see, never a crash or a success.
    try {
      SaveTextList(ErrorLogPath(state.plan, currentDirectory),
                   BuildErrorLogLines(Exception(error.what()), state.plan.UpdateMode,
                                      state.plan.ScriptMode, state.progress));
    } catch (...) {
    }
    result = -1;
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
