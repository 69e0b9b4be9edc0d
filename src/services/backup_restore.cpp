#include "services/backup_restore.h"

#include "app/errors.h"

namespace zarvic {

void RunBackup(const TRunOptions&) { RaiseNotBuilt("the backup"); }
void RunRestore(const TRunOptions&) { RaiseNotBuilt("the restore"); }

}  // namespace zarvic
