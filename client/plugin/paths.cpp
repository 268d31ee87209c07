// paths.cpp - small services of the plug-in loader, the SSL layer and the
// configuration-file search: file names built and changed, a file's
// existence, a plug-in's argument text split into words, the clock, and
// the configuration file named by the environment.
#include "client/plugin/plugin_internal.h"

#include "client/common/debug.h"

#include <sys/auxv.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dirclient {

bool privilegedProcess() {
  return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

char *trustedEnv(const char *name) {
  // A set-id program must not let its caller choose which files it reads
  // and which libraries it loads.
  if (privilegedProcess())
    return nullptr;
  return envCopy(name);
}

} // namespace dirclient

namespace {

// A new text of exactly the size needed; null when out of memory.
char *joined(const std::string &s) {
  char *out = static_cast<char *>(std::malloc(s.size() + 1));
  if (out)
    std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

bool wordSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

} // namespace

extern "C" {

char *ldap_strip_to_basename(char *path, char separator) {
  if (!path)
    return nullptr;
  char *last = std::strrchr(path, separator);
  return last ? last + 1 : nullptr;
}

char *ldap_change_extension(const char *name, char separator, const char *extension) {
  if (!name || !extension)
    return nullptr;
  std::string base = name;
  if (separator == 0)
    return joined(base + extension);
  size_t cut = base.rfind(separator);
  if (cut != std::string::npos)
    base.resize(cut);
  return joined(base + separator + extension);
}

int ldap_isspace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char *ldap_construct_fullpath(const char *dir, char **subdirs, const char *file) {
  if (!dir)
    return nullptr;
  std::string path = dir;
  for (int i = 0; subdirs && subdirs[i]; ++i)
    path += std::string("/") + subdirs[i];
  if (file)
    path += std::string("/") + file;
  return joined(path);
}

int ldap_file_exists(const char *path) {
  if (!path)
    return 0;
  FILE *f = std::fopen(path, "r");
  if (!f)
    return 0;
  std::fclose(f);
  return 1;
}

int ldap_convert_to_arg(const char *text, int max, int *argc, char **argv) {
  if (argc)
    *argc = 0;
  if (argv)
    argv[0] = nullptr;
  if (!text)
    return 1;
  if (!argc || !argv || max < 0)
    return 89;
  while (*text && wordSeparator(*text))
    ++text;
  if (!*text)
    return 0;
  char *copy = strdup(text);
  if (!copy)
    return 90;
  int n = 0;
  char *p = copy;
  while (*p && n < max) {
    argv[n++] = p;
    while (*p && !wordSeparator(*p))
      ++p;
    if (!*p)
      break;
    *p++ = '\0';
    while (*p && wordSeparator(*p))
      ++p;
  }
  argv[n] = nullptr;
  *argc = n;
  if (n == 0) // max 0: nothing kept, nothing to release
    std::free(copy);
  return 0;
}

int ldap_gettime(struct timeval *now) { return gettimeofday(now, nullptr); }

char *ldap_locate_config_file(void) {
  char *dir = dirclient::trustedEnv("ORVLDAP_CONF");
  if (!dir)
    return nullptr;
  std::string path = std::string(dir) + '/' + "orvldap_r.conf";
  std::free(dir);
  if (!ldap_file_exists(path.c_str()))
    return nullptr;
  return joined(path);
}

} // extern "C"
