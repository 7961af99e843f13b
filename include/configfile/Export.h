// Marks what the shared library exports; everything else is built with hidden visibility.
#ifndef CONFIGFILE_EXPORT_H
#define CONFIGFILE_EXPORT_H

#if defined(_WIN32)
#  if defined(CONFIGFILE_BUILDING)
#    define CONFIGFILE_API __declspec(dllexport)
#  else
#    define CONFIGFILE_API __declspec(dllimport)
#  endif
#else
#  define CONFIGFILE_API __attribute__((visibility("default")))
#endif

#endif  // CONFIGFILE_EXPORT_H
