// What a run tells a person who watches it (-v): each step as it starts and ends, and the error
// log's lines after a failure. A run without -v tells nobody anything.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/text_list.h"

namespace zarvic {

using TProgressClock = std::chrono::steady_clock;

// The run driver's listener. This base class does nothing.
class TProgressSink {
 public:
  virtual ~TProgressSink() = default;
  // A step began at `started`: `name` ("backup") and what it works on (`detail`,
  // "to /srv/db/nightly.fbk", may be empty). Steps do not nest: the next one begins only after
  // this one is done. (The options step learns only at its end whether anyone listens, so it is
  // told late, with its real start.)
  virtual void StepStarted(std::string_view name, std::string_view detail,
                           TProgressClock::time_point started);
  // What the open step found that the person watching should know ("backup file: whole ..."),
  // told before the step ends.
  virtual void StepNote(std::string_view note);
  // What the person watching should know of the run as a whole, told outside any step
  // ("not an option of this program, no effect: -bakp").
  virtual void RunNote(std::string_view note);
  // The step begun last has ended.
  virtual void StepDone();
  // The run has failed, with a step still open or not; `logLines` are the error log's lines.
  virtual void RunFailed(const TTextList& logLines);
};

// Writes to standard error, one line per event:
//   zarvic: not an option of this program, no effect: -bakp
//   zarvic: backup to /srv/db/nightly.fbk ...
//   zarvic:   backup file: whole (backup format 10, ...)
//   zarvic: backup done (2.41 s)
// and after a failure "zarvic: NAME failed (T s)" for the open step, then the log's lines (a
// line that holds CR LF, as a message of several lines does, as several lines). A line that cannot
// be written (standard error closed, or a pipe nobody reads any more) is dropped: the run goes on
// and ends as it would have.
std::unique_ptr<TProgressSink> MakeTerminalProgress();

// After a failure whose error log could not be saved: "zarvic: the error log could not be
// written: REASON" on standard error, then the log's lines unless `linesShown` (the terminal
// listener has shown them), so that the caller of a run that fails has the reason somewhere.
// Dropped when standard error cannot be written either.
void TellUnsavedErrorLog(std::string_view reason, const TTextList& logLines, bool linesShown);

}  // namespace zarvic
