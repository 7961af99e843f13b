/* The C interface (configfile/configfile.h) from a C program: every function on plain and
 * encrypted files in the working directory, what each hands back and the outcome it sets.
 * Exits 0 when every check holds, else 1 after naming each that failed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "configfile/configfile.h"

/* Runs one sequence of checks on a plain file and again on an encrypted one: Values writes the
   entries, Listings expects exactly those back, and Removals then deletes some of them, so the
   three must run in that order. Refusals runs on the plain file alone. A failed check is counted
   here and the run goes on, until main turns the count into the exit status. */
static int failures = 0;

/* The outcome is read only after the condition was evaluated, so the message shows the one left by
   the last library call, usually the call inside the condition itself. */
#define CHECK(condition)                                                                    \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      fprintf(stderr, "%s:%d: %s (last outcome %ld: %s)\n", __FILE__, __LINE__, #condition, \
              cf_last_error(), cf_last_error_text());                                       \
      ++failures;                                                                           \
    }                                                                                       \
  } while (0)

/* Whether `list` holds the `count` names of `expected`, in order. */
static int ListIs(const char* list, size_t count, const char* const* expected, size_t n) {
  size_t i;
  /* The count is compared before the walk, so the loop never steps past the names that the call
     reported. */
  if (list == NULL || count != n) return 0;
  for (i = 0; i < n; ++i) {
    if (strcmp(list, expected[i]) != 0) return 0;
    list += strlen(list) + 1;
  }
  /* One more NUL must follow the last name's own: in "Host\0Port\0\0" the two steps of 5 bytes end
     on it. */
  return *list == '\0';
}

/* `encrypted`: a read of a missing key returns 0 there, as the encrypted class's does. */
static void Values(cf_file* file, int encrypted) {
  char* text = NULL;
  int b = 0;
  long long n = 0;
  double d = 0;

  CHECK(cf_write_string(file, "Database", "Host", "db.example.com") == 0);
  CHECK(cf_last_error() == CONFIGFILE_OK);
  CHECK(cf_read_string(file, "Database", "Host", "localhost", &text) == 0);
  CHECK(text != NULL && strcmp(text, "db.example.com") == 0);
  cf_free(text);
  /* A null default reads as an empty text. The result differs between the two kinds of file, but
     the outcome checked below is the same. */
  CHECK(cf_read_string(file, "Database", "None", NULL, &text) == (encrypted ? 0 : 1));
  CHECK(text != NULL && strcmp(text, "") == 0);
  CHECK(cf_last_error() == CONFIGFILE_NOT_FOUND);
  CHECK(strstr(cf_last_error_text(), "no key of that name") != NULL);
  cf_free(text);

  CHECK(cf_write_int(file, "Database", "Port", -5432) == 0);
  CHECK(cf_read_int(file, "Database", "Port", 1) == -5432);
  /* The result is the value itself, with no room for a status, so a missing key shows only as the
     default. */
  CHECK(cf_read_int(file, "Database", "None", 7) == 7);

  /* Any nonzero value counts as true: 5 is written and 1 read back. */
  CHECK(cf_write_bool(file, "Typed", "On", 5) == 0);
  CHECK(cf_read_bool(file, "Typed", "On", 0, &b) == 0 && b == 1);
  /* The key exists but its text is no boolean, so the default is handed back with result 1. */
  CHECK(cf_read_bool(file, "Database", "Host", 1, &b) == 1 && b == 1);
  CHECK(cf_last_error() == CONFIGFILE_NOT_OF_TYPE);
  /* The smallest 64-bit value is written as a subtraction because 9223372036854775808 alone does
     not fit a long long. */
  CHECK(cf_write_int64(file, "Typed", "Big", -9223372036854775807LL - 1) == 0);
  CHECK(cf_read_int64(file, "Typed", "Big", 0, &n) == 0 && n == -9223372036854775807LL - 1);
  /* 0.1 has no exact binary form, so the equality holds only if the stored text keeps enough
     digits to give the same double. */
  CHECK(cf_write_double(file, "Typed", "Ratio", 0.1) == 0);
  CHECK(cf_read_double(file, "Typed", "Ratio", 0, &d) == 0 && d == 0.1);
  CHECK(cf_read_double(file, "Typed", "None", 2.5, &d) == 1 && d == 2.5);
  CHECK(cf_last_error() == CONFIGFILE_NOT_FOUND);

  CHECK(cf_value_exists(file, "Database", "Port") == 1);
  CHECK(cf_value_exists(file, "Database", "None") == 0);
  CHECK(cf_section_exists(file, "Typed") == 1);
  CHECK(cf_section_exists(file, "None") == 0);
  CHECK(cf_last_error() == CONFIGFILE_NOT_FOUND);
}

static void Listings(cf_file* file) {
  static const char* const keys[] = {"Host", "Port"};
  static const char* const sections[] = {"Database", "Typed"};
  static const char* const entries[] = {"Host=db.example.com", "Port=-5432"};
  char* list = NULL;
  /* Matches no expected count, so a call that left it unset would fail. */
  size_t count = 99;

  CHECK(cf_read_section(file, "Database", &list, &count) == 0);
  CHECK(ListIs(list, count, keys, 2));
  cf_free(list);
  CHECK(cf_read_sections(file, &list, &count) == 0);
  CHECK(ListIs(list, count, sections, 2));
  cf_free(list);
  CHECK(cf_read_section_values(file, "Database", &list, &count) == 0);
  CHECK(ListIs(list, count, entries, 2));
  cf_free(list);
  /* A missing section is no failure: the result is 0 with an empty list, which is still freed, and
     only the outcome tells. */
  CHECK(cf_read_section(file, "None", &list, &count) == 0);
  CHECK(list != NULL && count == 0 && list[0] == '\0');
  CHECK(cf_last_error() == CONFIGFILE_NOT_FOUND);
  cf_free(list);
}

static void Removals(cf_file* file) {
  CHECK(cf_delete_key(file, "Database", "Port") == 0);
  CHECK(cf_value_exists(file, "Database", "Port") == 0);
  CHECK(cf_erase_section(file, "Typed") == 0);
  CHECK(cf_section_exists(file, "Typed") == 0);
  CHECK(cf_update_file(file) == 0);
  CHECK(cf_last_error() == CONFIGFILE_OK);
}

/* Texts that the format cannot carry, and null pointers where a text is needed. */
static void Refusals(cf_file* file) {
  /* Starts non-null, as count starts nonzero, so that the checks for NULL and 0 prove that a
     refused call clears its outputs. */
  static char unchanged[] = "unchanged";
  char* text = unchanged;
  size_t count = 5;
  /* Stored as it stands, the line "a=b=v" could be read back as key "a" with value "b=v". */
  CHECK(cf_write_string(file, "S", "a=b", "v") == 1);
  CHECK(cf_last_error() == CONFIGFILE_NOT_STORABLE);
  CHECK(strstr(cf_last_error_text(), "cannot hold the key name") != NULL);
  CHECK(cf_write_string(file, "S", "k", "two\nlines") == 1);
  CHECK(cf_last_error() == CONFIGFILE_NOT_STORABLE);
  CHECK(cf_write_string(file, NULL, "k", "v") == 1);
  CHECK(cf_last_error() == CONFIGFILE_SYSTEM);
  CHECK(cf_write_string(NULL, "S", "k", "v") == 1);
  CHECK(cf_read_string(file, "S", NULL, "d", &text) == 1 && text == NULL);
  CHECK(cf_read_section(file, NULL, &text, &count) == 1 && text == NULL && count == 0);
  CHECK(cf_value_exists(NULL, "S", "k") == 0);
  CHECK(cf_open(NULL, NULL) == NULL);
  /* No result to check: these pass by returning. */
  cf_close(NULL);
  cf_free(NULL);
}

int main(void) {
  cf_file* plain = cf_open("plain.ini", NULL);
  cf_file* encrypted = cf_open("encrypted.ini", "c interface");
  cf_file* other = cf_open("encrypted.ini", "another password");
  char* text = NULL;
  CHECK(plain != NULL && encrypted != NULL && other != NULL);
  if (plain == NULL || encrypted == NULL || other == NULL) return 1;
  /* Clears what an earlier run left, so that Listings meets only the entries of this one. A
     missing file is normal here, hence the ignored results. */
  remove("plain.ini");
  remove("encrypted.ini");

  Values(plain, 0);
  Listings(plain);
  Removals(plain);
  Refusals(plain);

  Values(encrypted, 1);
  Listings(encrypted);
  /* Under another password no entry deciphers. */
  CHECK(cf_read_string(other, "Database", "Host", "none", &text) == 0);
  CHECK(text != NULL && strcmp(text, "none") == 0);
  cf_free(text);
  Removals(encrypted);

  cf_close(other);
  cf_close(encrypted);
  cf_close(plain);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
