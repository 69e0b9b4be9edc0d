/*
 * Builds each argument list by layers: the server options come first, a database layer copies them
 * and adds the file, and the update and script lists each copy that and append one option, so the
 * option that picks the action stands last.
 */
#include "support/zarvic_args.h"

namespace zarvic::testing {

std::vector<std::string> ServerArgs() {
  const TServerCredentials credentials = ServerCredentials();
  return {"-node=" + credentials.host, "-usr=" + credentials.user, "-pas=" + credentials.password};
}

std::vector<std::string> DatabaseArgs(const TTestDatabase& db) {
  std::vector<std::string> args = ServerArgs();
  args.push_back("-dbf=" + db.Path());
  return args;
}

std::vector<std::string> UpdateArgs(const TTestDatabase& db, const std::string& group) {
  std::vector<std::string> args = DatabaseArgs(db);
  args.push_back("-upd=" + group);
  return args;
}

std::vector<std::string> ScriptArgs(const TTestDatabase& db, const std::string& scriptName) {
  std::vector<std::string> args = DatabaseArgs(db);
  args.push_back("-sql=" + scriptName);
  return args;
}

}  // namespace zarvic::testing
