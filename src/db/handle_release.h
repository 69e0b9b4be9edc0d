// Releasing a client-library handle (attachment, transaction, statement, service attachment) the
// way every owning class does: nothing when the handle is zero, and the handle zeroed after the
// call whatever the server answered, so that releasing twice is harmless.
#pragma once

#include <ibase.h>

#include "db/fib_errors.h"

namespace zarvic {

// What becomes of an error the release reports: dropped (destructors, which never throw), or
// raised (CheckStatus) once the handle is zeroed, so that the handle is gone even when the caller
// gets the error.
enum class TReleaseErrors { kDrop, kRaise };

// Calls `release(status, &handle)` for a handle that is not zero, then zeroes it.
template <typename THandle, typename TRelease>
void ReleaseHandle(THandle& handle, TRelease&& release, TReleaseErrors errors) {
  if (handle == 0) return;
  ISC_STATUS_ARRAY status;
  release(status, &handle);
  handle = 0;
  if (errors == TReleaseErrors::kRaise) CheckStatus(status);
}

}  // namespace zarvic
