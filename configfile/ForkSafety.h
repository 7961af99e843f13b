// fork() while other threads are inside the library. The child has only the thread that
// forked, so a lock that another thread held at that moment would stay held in the child for
// good, and its first call would hang. Linux only.
#ifndef CONFIGFILE_FORKSAFETY_H
#define CONFIGFILE_FORKSAFETY_H

// Registers, once, handlers that take every lock of the library before a fork (in the order
// in which calls take them: g_csConfigFile, the store's cache, the key cache), waiting for
// the calls in progress, and release them after it in parent and child. Called when
// g_csConfigFile is initialised.
void RegisterForkHandlers();

#endif  // CONFIGFILE_FORKSAFETY_H
