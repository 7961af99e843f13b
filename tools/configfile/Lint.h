// lint: what in a plain file reads otherwise than it may look.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_LINT_H
#define CONFIGFILE_TOOLS_CONFIGFILE_LINT_H

#include "tools/configfile/Context.h"
#include "tools/configfile/Outcome.h"

Outcome RunLint(Context& context);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_LINT_H
