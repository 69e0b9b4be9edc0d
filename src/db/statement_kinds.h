// How a statement text is executed, told by its first keyword.
#pragma once

#include <string_view>

namespace zarvic {

// How a statement is executed, by its first keyword after blanks and comments (letter case
// ignored):
// - definitions (ALTER, CREATE, COMMENT, DROP, DECLARE, RECREATE, SET GENERATOR) go to the
//   server at once, whatever the state of the transaction;
// - data changes (INSERT, UPDATE, DELETE, MERGE) without a parameter marker or a RETURNING
//   clause also go at once, but only in an active transaction, as a prepared one would;
// - everything else is prepared and handled by the type the server reports.
enum class TExecutionKind { kDefinition, kDataChange, kPrepared };
TExecutionKind ExecutionKindOf(std::string_view text);

// True for the definitions above.
bool IsImmediateStatement(std::string_view text);

}  // namespace zarvic
