// The database connection (pDB). Like every handle class of the data module it zeroes its handle
// once released, so closing twice is harmless, and never throws from its destructor.
#pragma once

#include <ibase.h>

#include <optional>
#include <string>

#include "db/attach_block.h"
#include "db/attach_wait.h"

namespace zarvic {

class TFIBDatabase {
 public:
  TFIBDatabase() = default;
  TFIBDatabase(const TFIBDatabase&) = delete;
  TFIBDatabase& operator=(const TFIBDatabase&) = delete;
  ~TFIBDatabase();

  // server ":" database file.
  std::string DatabaseName;
  // The attach block's character set and login.
  TAttachSettings AttachSettings;
  // Until when an attach that finds the server unavailable is tried again (see TAttachPauses).
  std::optional<TSteadyTime> AttachDeadline;

  // Attaches and reads the database's SQL dialect; no effect when connected. The attach block's
  // refusals (see DatabaseAttachBlock) come first, then a name longer than 32767 bytes is refused
  // with EFIBClientError "Database name too long: ...". An attach that fails is raised with the
  // last attempt's error.
  void Open();
  // Detaches; no effect when not connected. The owner rolls back its transaction first.
  void Detach();
  bool Connected() const { return handle_ != 0; }
  // 3, or the database's own dialect when that is lower (1 when it reports none).
  unsigned short SQLDialect() const { return dialect_; }
  isc_db_handle* Handle() { return &handle_; }

 private:
  isc_db_handle handle_ = 0;
  unsigned short dialect_ = SQL_DIALECT_V6;
};

}  // namespace zarvic
