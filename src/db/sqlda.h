// Column and parameter descriptors with the buffers they point into, and the reading rules for
// a column value.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"

namespace zarvic {

// An XSQLDA owning its variables' data and indicator buffers.
class TSqlda {
 public:
  explicit TSqlda(short capacity = 0);

  XSQLDA* Get() { return sqlda_.get(); }
  const XSQLDA* Get() const { return sqlda_.get(); }
  short Capacity() const { return sqlda_->sqln; }
  short Count() const { return sqlda_->sqld; }
  // Makes room for `capacity` variables; the descriptions held so far are dropped.
  void Reserve(short capacity);
  // Gives every described variable a buffer of its described type and length.
  void AllocateBuffers();
  // Binds each variable as text from the values, NULL where no value is given.
  void BindTexts(const std::vector<std::string>& values);

  const XSQLVAR& Var(size_t index) const { return sqlda_->sqlvar[index]; }

 private:
  struct TFree {
    void operator()(XSQLDA* p) const { ::operator delete(p); }
  };
  std::unique_ptr<XSQLDA, TFree> sqlda_;
  std::vector<std::vector<char>> data_;
  std::vector<ISC_SHORT> indicators_;
};

// One column of the current row, read by the rules installers' databases rely on: integers as
// they are, scaled numbers and floats truncated toward zero, text converted whole, NULL as 0,
// the zero date or the empty text; every other reading is refused with EFIBClientError
// "Invalid data conversion.".
//
// A field is a view into the column's description and data in its statement's buffers, which it
// does not own: it is valid only until the statement fetches its next row, is executed again,
// closed or destroyed. Name() is valid as long as the field; AsText() returns a copy.
class TFIBField {
 public:
  explicit TFIBField(const XSQLVAR& var) : var_(var) {}

  std::string_view Name() const;  // the column's alias as the server describes it
  bool IsNull() const;
  int32_t AsInteger() const;
  TDateTime AsDateTime() const;
  // Fixed-width text keeps its pad blanks; variable-width text as stored.
  std::string AsText() const;

 private:
  int Type() const { return var_.sqltype & ~1; }
  const XSQLVAR& var_;
};

}  // namespace zarvic
