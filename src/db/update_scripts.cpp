#include "db/update_scripts.h"

#include "app/errors.h"

namespace zarvic {

TTextList SelectUpdateScripts(const std::string&, int32_t, TRunProgress&) {
  RaiseNotBuilt("the update script selection");
}

int32_t UpdateScriptNumber(const std::string&, const std::string&) {
  RaiseNotBuilt("the update script selection");
}

void RecordSchemaVersion(TMainDM&, int32_t) { RaiseNotBuilt("the schema version record"); }

}  // namespace zarvic
