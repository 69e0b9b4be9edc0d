/*
 * Holds the descriptors through which the client library passes columns and parameters, and turns
 * a column's raw bytes into integers, dates or text. Reserve makes an empty descriptor; once a
 * describe call has filled in types and lengths, AllocateBuffers (for columns) or BindTexts (for
 * parameters) attaches the data and indicator memory. TFIBField reads through those pointers: its
 * readers test for NULL first, then choose by type and refuse the types they have no rule for.
 */
#include "db/sqlda.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "db/fib_errors.h"
#include "platform/integer_text.h"

namespace zarvic {

namespace {

constexpr const char* kInvalidConversion = "Invalid data conversion.";

[[noreturn]] void RefuseConversion() { throw EFIBClientError(kInvalidConversion); }

// Days from 17 November 1858 (the server's day 0) to 30 December 1899.
constexpr int64_t kServerDayZeroOffset = 15018;
constexpr double kTimeUnitsPerDay = 864000000.0;  // ISC_TIME counts 1/10000 seconds

template <typename T>
T Load(const char* data) {
  // The data lies in plain char buffers, so it is copied out; reading it through a cast pointer
  // would break the language's aliasing and alignment rules.
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The bytes a column's data takes: its length, with the two-byte length in front for variable
// width text; at least one, so that every column has a buffer of its own.
size_t DataBufferSize(const XSQLVAR& var) {
  size_t size = static_cast<size_t>(var.sqllen);
  // The lowest bit of a type code says that the column may be NULL and is masked off before
  // comparing. A variable width column of 10 bytes needs 12.
  if ((var.sqltype & ~1) == SQL_VARYING) size += sizeof(ISC_USHORT);
  return size == 0 ? 1 : size;
}

}  // namespace

TSqlda::TSqlda(short capacity) { Reserve(capacity); }

void TSqlda::Reserve(short capacity) {
  // sqln keeps the capacity asked for, even 0, while the memory has room for at least one
  // variable. A describe call then fills no variable beyond sqln but still reports the true count
  // in sqld.
  const short slots = capacity < 1 ? 1 : capacity;
  void* memory = ::operator new(XSQLDA_LENGTH(slots));
  std::memset(memory, 0, XSQLDA_LENGTH(slots));
  sqlda_.reset(static_cast<XSQLDA*>(memory));
  sqlda_->version = SQLDA_VERSION1;
  sqlda_->sqln = capacity;
  data_.clear();
  indicators_.clear();
}

void TSqlda::AllocateBuffers() {
  const size_t count = static_cast<size_t>(sqlda_->sqld);
  // Both vectors get their full size before pointers into them are stored; growing them inside the
  // loop would move the indicators and leave sqlind dangling.
  data_.assign(count, {});
  indicators_.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    XSQLVAR& var = sqlda_->sqlvar[i];
    data_[i].assign(DataBufferSize(var), 0);
    var.sqldata = data_[i].data();
    var.sqlind = &indicators_[i];
  }
}

void TSqlda::BindTexts(const std::vector<std::string>& values) {
  const size_t count = static_cast<size_t>(sqlda_->sqld);
  data_.assign(count, {});
  indicators_.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    XSQLVAR& var = sqlda_->sqlvar[i];
    if (i < values.size()) {
      // sqllen is a signed 16-bit number: 32767 bytes still fit, while 32768 would turn negative
      // in the cast.
      if (values[i].size() > static_cast<size_t>(std::numeric_limits<ISC_SHORT>::max())) {
        RefuseConversion();
      }
      data_[i].assign(values[i].begin(), values[i].end());
      // The NUL is not counted in sqllen; it gives even an empty text a byte for sqldata to point
      // at.
      data_[i].push_back('\0');
      var.sqltype = SQL_TEXT + 1;
      var.sqlsubtype = 0;
      var.sqlscale = 0;
      var.sqllen = static_cast<ISC_SHORT>(values[i].size());
      indicators_[i] = 0;
    } else {
      data_[i].assign(DataBufferSize(var), 0);
      // The described type stays, but the NULL bit must be set, since the indicator's -1 counts
      // only for a type that allows NULL.
      var.sqltype = static_cast<ISC_SHORT>(var.sqltype | 1);
      indicators_[i] = -1;
    }
    var.sqldata = data_[i].data();
    var.sqlind = &indicators_[i];
  }
}

std::string_view TFIBField::Name() const {
  return std::string_view(var_.aliasname, static_cast<size_t>(var_.aliasname_length));
}

bool TFIBField::IsNull() const {
  return (var_.sqltype & 1) != 0 && var_.sqlind != nullptr && *var_.sqlind < 0;
}

int32_t TFIBField::AsInteger() const {
  if (IsNull()) return 0;
  const char* data = var_.sqldata;
  int64_t value = 0;
  switch (Type()) {
    case SQL_SHORT:
      value = Load<ISC_SHORT>(data);
      break;
    case SQL_LONG:
      value = Load<ISC_LONG>(data);
      break;
    case SQL_INT64:
      value = Load<ISC_INT64>(data);
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      const double number =
          Type() == SQL_FLOAT ? static_cast<double>(Load<float>(data)) : Load<double>(data);
      const double truncated = std::trunc(number);
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused too. Truncation comes first, so 2147483647.9 is still accepted.
      if (!(truncated >= std::numeric_limits<int32_t>::min() &&
            truncated <= std::numeric_limits<int32_t>::max())) {
        RefuseConversion();
      }
      return static_cast<int32_t>(truncated);
    }
    case SQL_TEXT:
    case SQL_VARYING: {
      auto number = TryStrToInt(AsText());
      if (!number) RefuseConversion();
      return *number;
    }
    default:
      RefuseConversion();
  }
  // A stored 12345 with scale -2 becomes 1234, then 123; -199 becomes -1. The range is tested
  // after scaling, so 10000000000 with scale -2 is accepted as 100000000.
  for (int scale = var_.sqlscale; scale < 0; ++scale) value /= 10;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    RefuseConversion();
  }
  return static_cast<int32_t>(value);
}

TDateTime TFIBField::AsDateTime() const {
  if (IsNull()) return 0;
  const char* data = var_.sqldata;
  switch (Type()) {
    case SQL_TYPE_DATE:
      // Server day 15018 becomes 0, and day 15017 becomes -1.
      return static_cast<TDateTime>(Load<ISC_DATE>(data) - kServerDayZeroOffset);
    case SQL_TYPE_TIME:
      return static_cast<TDateTime>(Load<ISC_TIME>(data)) / kTimeUnitsPerDay;
    case SQL_TIMESTAMP: {
      const auto stamp = Load<ISC_TIMESTAMP>(data);
      const double days = static_cast<double>(stamp.timestamp_date - kServerDayZeroOffset);
      const double fraction = static_cast<double>(stamp.timestamp_time) / kTimeUnitsPerDay;
      // In a TDateTime before day 0 the time of day still counts away from zero: day -1 at 06:00
      // is -1.25, not -0.75.
      return days < 0 ? days - fraction : days + fraction;
    }
    case SQL_TEXT:
    case SQL_VARYING: {
      auto value = ParseDateTimeText(AsText());
      if (!value) RefuseConversion();
      return *value;
    }
    default:
      RefuseConversion();
  }
}

std::string TFIBField::AsText() const {
  if (IsNull()) return std::string();
  switch (Type()) {
    case SQL_TEXT:
      return std::string(var_.sqldata, static_cast<size_t>(var_.sqllen));
    case SQL_VARYING: {
      const auto length = Load<ISC_USHORT>(var_.sqldata);
      // A length beyond the described one would make the copy below read past the column's buffer.
      if (length > static_cast<ISC_USHORT>(var_.sqllen)) RefuseConversion();
      return std::string(var_.sqldata + sizeof(ISC_USHORT), length);
    }
    default:
      RefuseConversion();
  }
}

}  // namespace zarvic
