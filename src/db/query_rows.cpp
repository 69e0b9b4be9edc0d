/*
 * Runs SQL on a caller's statement and hands its rows one at a time to a callback.
 */
#include "db/query_rows.h"

#include <utility>

namespace zarvic {

void RunQuery(TFIBQuery& query, std::string_view sql, std::vector<std::string> params) {
  query.Close();
  query.SetText(sql);
  query.SetParamValues(std::move(params));
  query.ExecQuery();
}

size_t ForEachRow(TFIBQuery& query, std::string_view sql, const TRowVisitor& visitRow,
                  std::vector<std::string> params) {
  RunQuery(query, sql, std::move(params));
  size_t visited = 0;
  while (!query.Eof()) {
    // Counted before the visit, so the row that stops the walk is included.
    ++visited;
    if (!visitRow(query)) break;
    query.Next();
  }
  query.Close();
  return visited;
}

}  // namespace zarvic
