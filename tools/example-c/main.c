/* The C interface of the installed library, from a C program: writes a plain and an
 * encrypted profile file in DIRECTORY, reads them back and prints what it read. Exits 1 when
 * anything does not read back.
 * Usage: configfile_c_example DIRECTORY   (the password comes from EXAMPLE_PASSWORD) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "configfile/configfile.h"

int main(int argc, char** argv) {
  char path[4096];
  char secretsPath[4096];
  const char* password = getenv("EXAMPLE_PASSWORD");
  cf_file* settings;
  cf_file* secrets;
  char* host = NULL;
  char* token = NULL;
  char* keys = NULL;
  size_t count = 0;
  long long big = 0;
  int written, port, ok;

  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  snprintf(path, sizeof path, "%s/example-c.ini", argv[1]);
  snprintf(secretsPath, sizeof secretsPath, "%s/example-c-secrets.ini", argv[1]);
  settings = cf_open(path, NULL);
  secrets = cf_open(secretsPath, password != NULL ? password : "");
  if (settings == NULL || secrets == NULL) return 1;

  written = cf_write_string(settings, "Server", "Host", "example.org") == 0 &&
            cf_write_int(settings, "Server", "Port", 8443) == 0 &&
            cf_write_int64(settings, "Server", "Quota", 1LL << 40) == 0 &&
            cf_write_string(secrets, "Server", "Token", "t0k3n") == 0;
  if (!written) fprintf(stderr, "not written: %s\n", cf_last_error_text());

  cf_read_string(settings, "Server", "Host", "", &host);
  port = cf_read_int(settings, "Server", "Port", 0);
  cf_read_int64(settings, "Server", "Quota", 0, &big);
  cf_read_string(secrets, "Server", "Token", "", &token);
  cf_read_section(settings, "Server", &keys, &count);

  printf("plain:     Host=%s Port=%d Quota=%lld (%lu keys)\n", host ? host : "", port, big,
         (unsigned long)count);
  printf("encrypted: Token=%s\n", token ? token : "");
  ok = written && host != NULL && strcmp(host, "example.org") == 0 && port == 8443 &&
       big == 1LL << 40 && token != NULL && strcmp(token, "t0k3n") == 0 && count == 3 &&
       cf_value_exists(secrets, "Server", "Token");
  printf("%s\n", ok ? "example-c: all values read back" : "example-c: MISMATCH");
  cf_free(host);
  cf_free(token);
  cf_free(keys);
  cf_close(secrets);
  cf_close(settings);
  return ok ? 0 : 1;
}
