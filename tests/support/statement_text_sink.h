// A statement sink for tests of the script reader: it builds each statement's text as the script
// runner's statement holds it (every line followed by CR LF) and keeps the texts of the
// statements it was told to run. Header only, so that the fuzz targets take it too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/script_reader.h"

namespace zarvic::testing {

class TStatementTextSink : public TStatementSink {
 public:
  void Begin() override { text_.clear(); }
  void AddLine(std::string_view line) override {
    text_ += line;
    text_ += "\r\n";
  }
  void Execute() override { statements_.push_back(text_); }

  // The text of the statement being built, or of the last one when none is.
  const std::string& Text() const { return text_; }
  // The texts of the statements run so far, in order.
  const std::vector<std::string>& Statements() const { return statements_; }

 private:
  std::string text_;
  std::vector<std::string> statements_;
};

}  // namespace zarvic::testing
