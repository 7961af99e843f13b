/*
 * Passes on the outcome that util keeps, as a code or as text.
 */
#include "configfile/ConfigFileError.h"

#include "util/LastError.h"

ConfigFileError ConfigFileLastError() { return util::LastErrorCode(); }

std::string ConfigFileLastErrorText() { return util::LastErrorText(); }
