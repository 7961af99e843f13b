// The commands that write a whole file: encrypt, decrypt, rekey and merge.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_COPIES_H
#define CONFIGFILE_TOOLS_CONFIGFILE_COPIES_H

#include "tools/configfile/Context.h"
#include "tools/configfile/Outcome.h"

Outcome RunEncrypt(Context& context);
Outcome RunDecrypt(Context& context);
Outcome RunRekey(Context& context);
Outcome RunMerge(Context& context);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_COPIES_H
