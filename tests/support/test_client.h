// The tests' own client of the local Firebird server: attachments, transactions, statements and
// service attachments on the client library directly, never on Zarvic's own code, so that a fault
// in Zarvic cannot hide in what a test expects. Every failure of the client library raises
// TClientError with each line that fb_interpret gives for it.
#pragma once

#include <ibase.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvic::testing {

// One fetched row: each column as text, std::nullopt for NULL. Integers (scaled ones with their
// decimal point), CHAR and VARCHAR bytes (CHAR keeps its padding), text blobs, booleans
// ("TRUE"/"FALSE"), floating-point values (shortest exact form), dates "YYYY-MM-DD", times
// "HH:MM:SS.ffff" and timestamps "YYYY-MM-DD HH:MM:SS.ffff", as Firebird casts them to text.
using TRow = std::vector<std::optional<std::string>>;
using TRows = std::vector<TRow>;

// The lines fb_interpret gives for a status vector, in order; none for a status without error.
std::vector<std::string> StatusLines(const ISC_STATUS* status);

// A failed call of the client library: what() is `context` followed by "\n" and each line.
class TClientError : public std::runtime_error {
 public:
  TClientError(const std::string& context, std::vector<std::string> lines);
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// What a database attach sends. The values go byte for byte.
struct TAttachParams {
  std::string user;
  std::string password;
  std::string charset;       // the connection character set; none is sent when empty
  bool wideLengths = false;  // isc_dpb_version2, whose values carry four length bytes, so that a
                             // value of more than 255 bytes reaches the server whole
};

// One database attachment, detached (or dropped) once; the destructor detaches quietly.
// Move-only.
class TClientAttachment {
 public:
  // Attaches `connectionString` ("127.0.0.1:/path"). Raises TClientError.
  TClientAttachment(const std::string& connectionString, const TAttachParams& params);
  // Runs CREATE DATABASE (`sql`) and owns the attachment it makes. Raises TClientError.
  static TClientAttachment Create(const std::string& sql);
  ~TClientAttachment();

  TClientAttachment(TClientAttachment&& other) noexcept;
  TClientAttachment& operator=(TClientAttachment&& other) noexcept;
  TClientAttachment(const TClientAttachment&) = delete;
  TClientAttachment& operator=(const TClientAttachment&) = delete;

  isc_db_handle* Handle() { return &handle_; }

  // Both raise TClientError; the handle is released either way.
  void Detach();
  void Drop();

 private:
  TClientAttachment() = default;
  isc_db_handle handle_ = 0;
};

// One transaction on one attachment, rolled back unless committed. Move-only.
class TClientTransaction {
 public:
  enum class TKind {
    kConcurrency,          // the client library's default: snapshot, waits for locks
    kNoWaitReadCommitted,  // write, no wait, read committed with record versions
  };

  // Raises TClientError.
  explicit TClientTransaction(TClientAttachment& attachment, TKind kind = TKind::kConcurrency);
  // A snapshot transaction that waits for locks and reserves `table` for shared write as it
  // starts: until it ends, no other transaction can build an index on that table, and a commit
  // that must build one waits. Raises TClientError.
  static TClientTransaction ReservingForWrite(TClientAttachment& attachment,
                                              const std::string& table);
  ~TClientTransaction();

  TClientTransaction(TClientTransaction&& other) noexcept;
  TClientTransaction& operator=(TClientTransaction&&) = delete;
  TClientTransaction(const TClientTransaction&) = delete;
  TClientTransaction& operator=(const TClientTransaction&) = delete;

  isc_tr_handle* Handle() { return &handle_; }
  // Raises TClientError; the transaction is over either way.
  void Commit();

 private:
  TClientTransaction(TClientAttachment& attachment, const std::string& parameterBlock);
  isc_tr_handle handle_ = 0;
};

// Sends the statement to the server in one call (execute immediate). Raises TClientError with
// the context "Execute failed: " and the statement.
void ExecuteImmediate(TClientAttachment& attachment, TClientTransaction& transaction,
                      const std::string& sql);

// Prepares the statement and runs it by the type the server reports: a select is opened and all
// its rows fetched (which is where "with lock" takes its locks); anything else runs once and gives
// the row it returns, if any (EXECUTE PROCEDURE, INSERT ... RETURNING). Raises TClientError with
// the context "Prepare failed: ", "Execute failed: " or "Fetch failed: " and the statement.
TRows PrepareAndRun(TClientAttachment& attachment, TClientTransaction& transaction,
                    const std::string& sql);

// The lines of the failure of a database attach as Zarvic makes it (connection character set
// WIN1250); no lines when the attach succeeds (it is detached at once).
std::vector<std::string> AttachFailureLines(const std::string& connectionString,
                                            const std::string& user, const std::string& password);
// The same with the wide attach block (TAttachParams::wideLengths).
std::vector<std::string> WideAttachFailureLines(const std::string& connectionString,
                                                const std::string& user,
                                                const std::string& password);

// One attachment to the service manager of `host` ("127.0.0.1"), detached when the object dies.
// Move-only.
class TClientServiceAttachment {
 public:
  // Raises TClientError.
  TClientServiceAttachment(const std::string& host, const std::string& user,
                           const std::string& password);
  ~TClientServiceAttachment();

  TClientServiceAttachment(TClientServiceAttachment&& other) noexcept;
  TClientServiceAttachment& operator=(TClientServiceAttachment&&) = delete;
  TClientServiceAttachment(const TClientServiceAttachment&) = delete;
  TClientServiceAttachment& operator=(const TClientServiceAttachment&) = delete;

  isc_svc_handle* Handle() { return &handle_; }

 private:
  isc_svc_handle handle_ = 0;
};

// The lines of the failure of a service manager attach; no lines when it succeeds.
std::vector<std::string> ServiceAttachFailureLines(const std::string& host, const std::string& user,
                                                   const std::string& password);

}  // namespace zarvic::testing
