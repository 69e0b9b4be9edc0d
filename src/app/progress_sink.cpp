/*
 * Turns a run's events into lines on standard error. The base class ignores each event, while the
 * terminal listener remembers the open step's name and start so that its closing line can give the
 * outcome and the time taken. Every line goes out through Write, including the log lines after a
 * failure.
 */
#include "app/progress_sink.h"

#include <cstdio>
#include <string>

namespace zarvic {

namespace {

// Standard error is unbuffered: each line leaves in one write, whole, or is dropped.
void Write(std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The error log's lines, a line that holds CR LF as several lines.
void WriteLogLines(const TTextList& logLines) {
  for (const std::string& entry : logLines) {
    size_t begin = 0;
    // An entry "a\r\nb" gives "a" here and "b" after the loop; one without CR LF skips the loop
    // and is written whole, even when empty.
    for (size_t end; (end = entry.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
      Write(entry.substr(begin, end - begin));
    }
    Write(entry.substr(begin));
  }
}

// Seconds with two decimals, without the locale's say in the decimal point.
std::string ElapsedText(TProgressClock::duration elapsed) {
  // Adding 5 before dividing rounds to the nearest hundredth: 2415 ms gives 242, shown as "2.42
  // s".
  const long long hundredths =
      (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + 5) / 10;
  const std::string fraction = std::to_string(hundredths % 100);
  // The padding keeps 3050 ms from reading "3.5 s": 305 hundredths give "3.05 s".
  return std::to_string(hundredths / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction +
         " s";
}

class TTerminalProgress final : public TProgressSink {
 public:
  void StepStarted(std::string_view name, std::string_view detail,
                   TProgressClock::time_point started) override {
    // Copied, since the caller's text need not outlive this call and EndStep uses the name later.
    name_ = name;
    started_ = started;
    open_ = true;
    std::string line = "zarvic: " + name_;
    if (!detail.empty()) line.append(" ").append(detail);
    Write(line + " ...");
  }

  void StepNote(std::string_view note) override { Write("zarvic:   " + std::string(note)); }

  void RunNote(std::string_view note) override { Write("zarvic: " + std::string(note)); }

  void StepDone() override { EndStep("done"); }

  void RunFailed(const TTextList& logLines) override {
    EndStep("failed");
    WriteLogLines(logLines);
  }

 private:
  void EndStep(std::string_view outcome) {
    // A failure outside any step gets no "failed" line, only the log's lines.
    if (!open_) return;
    open_ = false;
    Write("zarvic: " + name_ + " " + std::string(outcome) + " (" +
          ElapsedText(TProgressClock::now() - started_) + ")");
  }

  std::string name_;
  TProgressClock::time_point started_;
  bool open_ = false;
};

}  // namespace

void TProgressSink::StepStarted(std::string_view, std::string_view, TProgressClock::time_point) {}
void TProgressSink::StepNote(std::string_view) {}
void TProgressSink::RunNote(std::string_view) {}
void TProgressSink::StepDone() {}
void TProgressSink::RunFailed(const TTextList&) {}

std::unique_ptr<TProgressSink> MakeTerminalProgress() {
  return std::make_unique<TTerminalProgress>();
}

void TellUnsavedErrorLog(std::string_view reason, const TTextList& logLines, bool linesShown) {
  Write("zarvic: the error log could not be written: " + std::string(reason));
  if (!linesShown) WriteLogLines(logLines);
}

}  // namespace zarvic
