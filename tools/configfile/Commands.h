// The commands on single entries and listings, each from its Context to its Outcome.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_COMMANDS_H
#define CONFIGFILE_TOOLS_CONFIGFILE_COMMANDS_H

#include "tools/configfile/Context.h"
#include "tools/configfile/Outcome.h"

Outcome RunGet(Context& context);
Outcome RunGetInt(Context& context);
Outcome RunSet(Context& context);
Outcome RunSetInt(Context& context);
Outcome RunDelete(Context& context);
Outcome RunErase(Context& context);
Outcome RunSections(Context& context);
Outcome RunKeys(Context& context);
Outcome RunDump(Context& context);
Outcome RunExists(Context& context);
Outcome RunWatch(Context& context);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_COMMANDS_H
