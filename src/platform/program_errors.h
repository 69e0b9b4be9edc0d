// The program's own error classes, beside the base class so that every layer can raise them.
// Each derives directly from Exception and adds nothing: the class tells the kind of failure (its
// name is what installers see in the error log), the message the rest.
#pragma once

#include "platform/exception.h"

namespace zarvic {

// A file named on the command line or by the options step is not there.
ZARVIC_DECLARE_ERROR_CLASS(EFileMissingError, Exception);
// The options do not form a run (raised by the options step, and by the restore step for the
// combination of restore and backup options that it refuses).
ZARVIC_DECLARE_ERROR_CLASS(ECmdLineError, Exception);
// The settings file or its command-line overrides do not give complete connection settings.
ZARVIC_DECLARE_ERROR_CLASS(EIniFileError, Exception);
// A query that must give a row gave none.
ZARVIC_DECLARE_ERROR_CLASS(ESQLReadError, Exception);
// The schema-version table OPT is not as the update expects.
ZARVIC_DECLARE_ERROR_CLASS(EOptDataError, Exception);

}  // namespace zarvic
