// Marks what the shared library exports; everything else is built with hidden visibility.
// On Windows the library's own sources export (CONFIGFILE_BUILDING), its users import from
// the DLL, and programs linked to the library's static archive (CONFIGFILE_STATIC) do
// neither.
#ifndef CONFIGFILE_EXPORT_H
#define CONFIGFILE_EXPORT_H

#if defined(_WIN32)
#if defined(CONFIGFILE_BUILDING)
#define CONFIGFILE_API __declspec(dllexport)
#elif defined(CONFIGFILE_STATIC)
#define CONFIGFILE_API
#else
#define CONFIGFILE_API __declspec(dllimport)
#endif
#else
#define CONFIGFILE_API __attribute__((visibility("default")))
#endif

#endif  // CONFIGFILE_EXPORT_H
