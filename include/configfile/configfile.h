/* The C interface of the library, for C programs and other languages' foreign-function
 * layers: the operations of CConfigFile and CCryptConfigFile (configfile/ConfigFile.h,
 * cryptconfigfile/CryptConfigFile.h) on an opaque handle, with no C++ in its types.
 *
 * Texts are zero-terminated; the null pointer is allowed only where noted. Every text or
 * list handed back is allocated with malloc and belongs to the caller, who frees it with
 * cf_free. Results follow the classes: an int result is 0 (done) or 1 (not done), unless
 * noted. Every function but cf_free and the two of the last outcome sets the calling
 * thread's last outcome (cf_last_error, the codes of configfile/ConfigFileError.h): why a
 * call failed, or that it succeeded. No function throws, aborts or prints; a want of memory
 * is a failure (1, or a null handle) with the outcome CONFIGFILE_SYSTEM.
 *
 * A handle may be used by any thread, and by several at once, as the classes' objects may;
 * cf_close must not run while another thread uses the same handle. */
#ifndef CONFIGFILE_CONFIGFILE_C_H
#define CONFIGFILE_CONFIGFILE_C_H

#include <stddef.h>

#include "configfile/ConfigFileError.h"
#include "configfile/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One profile file, named by its path: a plain one, or one enciphered under a password. */
typedef struct cf_file cf_file;

/* A handle on the file at `path` (kept as given; the file need not exist), plain when
 * `password` is null, else enciphered under it (an empty password selects the default
 * password, as CCryptConfigFile does). Null when `path` is null or memory is lacking. */
CONFIGFILE_API cf_file* cf_open(const char* path, const char* password);
/* Flushes the file, as destroying an object does, and frees the handle; null is allowed. */
CONFIGFILE_API void cf_close(cf_file* file);
/* Frees a text or list that a function handed back; null is allowed. */
CONFIGFILE_API void cf_free(void* memory);

/* Into `*value`, a new text: the key's value, or `default_value` (null: "") when the file,
 * the section or the key is missing, as ReadString reads it; 0 when it is not empty, 1 when
 * it is. `*value` is null only when the call failed for want of memory. */
CONFIGFILE_API int cf_read_string(cf_file* file, const char* section, const char* key,
                                  const char* default_value, char** value);
CONFIGFILE_API int cf_write_string(cf_file* file, const char* section, const char* key,
                                   const char* value);

/* The integer as ReadInteger reads it (it returns the number itself), and WriteInteger. */
CONFIGFILE_API int cf_read_int(cf_file* file, const char* section, const char* key,
                               int default_value);
CONFIGFILE_API int cf_write_int(cf_file* file, const char* section, const char* key, int value);

/* The typed values of ReadBool, ReadInteger64 and ReadDouble: 0 and the value, or 1 and the
 * default (the outcome says why). A truth value is 1 or 0. */
CONFIGFILE_API int cf_read_bool(cf_file* file, const char* section, const char* key,
                                int default_value, int* value);
CONFIGFILE_API int cf_write_bool(cf_file* file, const char* section, const char* key, int value);
CONFIGFILE_API int cf_read_int64(cf_file* file, const char* section, const char* key,
                                 long long default_value, long long* value);
CONFIGFILE_API int cf_write_int64(cf_file* file, const char* section, const char* key,
                                  long long value);
CONFIGFILE_API int cf_read_double(cf_file* file, const char* section, const char* key,
                                  double default_value, double* value);
CONFIGFILE_API int cf_write_double(cf_file* file, const char* section, const char* key,
                                   double value);

/* DeleteKey, EraseSection and UpdateFile. */
CONFIGFILE_API int cf_delete_key(cf_file* file, const char* section, const char* key);
CONFIGFILE_API int cf_erase_section(cf_file* file, const char* section);
CONFIGFILE_API int cf_update_file(cf_file* file);

/* ValueExists and SectionExists: 1 when it exists, 0 when not. */
CONFIGFILE_API int cf_value_exists(cf_file* file, const char* section, const char* key);
CONFIGFILE_API int cf_section_exists(cf_file* file, const char* section);

/* Listings, each into `*list` as a new block of texts, each closed by a zero byte, the block
 * closed by one more, and their number into `*count` (an empty name, which a list may hold,
 * is a lone zero byte): the key names of a section (ReadSection), the section names of the
 * file (ReadSections), a section's "key=value" entries (ReadSectionValues). The result as
 * the classes give it; `*list` is null only when the call failed for want of memory. */
CONFIGFILE_API int cf_read_section(cf_file* file, const char* section, char** list, size_t* count);
CONFIGFILE_API int cf_read_sections(cf_file* file, char** list, size_t* count);
CONFIGFILE_API int cf_read_section_values(cf_file* file, const char* section, char** list,
                                          size_t* count);

/* The calling thread's last outcome, a ConfigFileError code (CONFIGFILE_OK, ...), and
 * its text, valid until the thread's next call of the library. Neither changes it. */
CONFIGFILE_API long cf_last_error(void);
CONFIGFILE_API const char* cf_last_error_text(void);

#ifdef __cplusplus
}
#endif

#endif /* CONFIGFILE_CONFIGFILE_C_H */
