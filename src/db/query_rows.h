// Running a query on a statement and walking its rows: the one loop behind the reads of the
// database facts, the schema version and the checks for a schema change that did not complete.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"

namespace zarvic {

// Closes the result set `query` has open, if any, and runs `sql` in its transaction with
// `params` as the values of its input parameters (ExecQuery). A select stands on its first row
// afterwards, its result set left open.
void RunQuery(TFIBQuery& query, std::string_view sql, std::vector<std::string> params = {});

// Called with the statement standing on a row; the row's fields (TFIBQuery::Field) are valid
// only during the call. Returns whether to go on to the next row.
using TRowVisitor = std::function<bool(const TFIBQuery& row)>;

// RunQuery, then `visitRow` for each row in turn until it returns false or the rows end; the
// result set is then closed. An error raised by `visitRow` or by a fetch leaves it open. Returns
// how many rows `visitRow` was called with.
size_t ForEachRow(TFIBQuery& query, std::string_view sql, const TRowVisitor& visitRow,
                  std::vector<std::string> params = {});

}  // namespace zarvic
