// conf_file.cpp - the server-information cache file: a text file with an
// expiration time and one line per known server, written by an application
// from a located list and read by later searches before, or instead of,
// DNS.
//
// The file is replaced, never rewritten in place (replaceFile), so readers
// see the old file or the whole new one and a failed write leaves the old.
// The file lists public server names, so it is made readable by all (0644).
// Lines are read into a bounded buffer; a longer line spoils the file.
#include "client/common/debug.h"
#include "client/locate/locate_internal.h"
#include "client/userinfo/file_replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace dirclient::locate {

namespace {

constexpr size_t kLineBuffer = 1024;

const char *pathOrDefault(const char *path) { return path ? path : LDAP_SERVER_CONF_FILE; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void skipBlanks(const char *&p) {
  while (*p && isBlank(*p))
    ++p;
}

bool readWord(const char *&p, std::string *w) {
  skipBlanks(p);
  if (!*p)
    return false;
  const char *b = p;
  while (*p && !isBlank(*p))
    ++p;
  w->assign(b, p);
  return true;
}

// 1 read, 0 no more fields, -1 invalid.
int readNumber(const char *&p, long *v) {
  std::string w;
  if (!readWord(p, &w))
    return 0;
  long n = 0;
  for (char c : w) {
    if (c < '0' || c > '9')
      return -1;
    n = n * 10 + (c - '0');
    if (n > 65535)
      return -1;
  }
  *v = n;
  return 1;
}

// 1 read (empty text: none), 0 no more fields, -1 invalid.
int readQuoted(const char *&p, std::string *out, bool *present) {
  skipBlanks(p);
  if (!*p)
    return 0;
  if (*p != '"')
    return -1;
  ++p;
  out->clear();
  while (*p && *p != '"') {
    if (*p == '\\' && p[1]) {
      if (p[1] == '"' || p[1] == '\\') {
        out->push_back(p[1]);
      } else {
        out->push_back('\\');
        out->push_back(p[1]);
      }
      p += 2;
      continue;
    }
    out->push_back(*p++);
  }
  if (*p != '"')
    return -1;
  ++p;
  *present = !out->empty();
  return 1;
}

// Parses one server line into a new entry: 0, 90 or 137.
int parseServerLine(const char *line, LDAPServerEntry **out) {
  LDAPServerEntry *e = newEntry();
  if (!e)
    return kNoMemory;
  e->port = 389;
  const char *p = line;
  std::string words[3];
  bool ok = readWord(p, &words[0]) && readWord(p, &words[1]) && readWord(p, &words[2]);
  int rc = ok ? 0 : kConfError;
  if (ok && (!setText(&e->service, words[0].c_str()) || !setText(&e->domain, words[1].c_str()) ||
             !setText(&e->host, words[2].c_str())))
    rc = kNoMemory;
  long nums[5];
  int r = 1;
  int count = 0;
  for (; rc == 0 && count < 5 && (r = readNumber(p, &nums[count])) == 1; ++count) {
  }
  if (rc == 0 && r < 0)
    rc = kConfError;
  if (rc == 0) {
    if (count > 0) e->priority = static_cast<unsigned short>(nums[0]);
    if (count > 1) e->weight = static_cast<unsigned short>(nums[1]);
    if (count > 2) e->port = static_cast<unsigned short>(nums[2]);
    if (count > 3) e->replica = static_cast<int>(nums[3]);
    if (count > 4) e->sec_flag = static_cast<int>(nums[4]);
  }
  char **texts[] = {&e->suffix, &e->vendor, &e->info};
  for (int i = 0; rc == 0 && count == 5 && i < 3; ++i) {
    std::string t;
    bool present = false;
    r = readQuoted(p, &t, &present);
    if (r == 0)
      break;
    if (r < 0)
      rc = kConfError;
    else if (present && !setText(texts[i], t.c_str()))
      rc = kNoMemory;
  }
  if (rc == kConfError)
    CL_DEBUG(kLevelError, "ldapdns: invalid line in configuration file: %s", line);
  if (rc != 0) {
    freeEntry(e);
    return rc;
  }
  *out = e;
  return 0;
}

bool representableWord(const char *w) {
  if (!w || !*w)
    return false;
  for (const char *p = w; *p; ++p)
    if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F)
      return false;
  return *w != '#';
}

bool representableText(const char *t) {
  for (const char *p = t; p && *p; ++p)
    if (*p == '\n' || *p == '\r')
      return false;
  return true;
}

void writeConfString(std::string &out, const char *t) {
  out += " \"";
  for (const char *p = t; p && *p; ++p) {
    if (*p == '"' || *p == '\\')
      out += '\\';
    out += *p;
  }
  out += '"';
}

} // namespace

int mkfilepath(const char *path) {
  const char *slash = std::strrchr(path, '/');
  if (!slash || slash == path)
    return 0;
  std::string dir(path, slash);
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST)
    return 0;
  if (errno != ENOENT)
    return errno;
  if (int rc = mkfilepath(dir.c_str()))
    return rc;
  return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

int readConfFile(LocateState &st, const char *path) {
  path = pathOrDefault(path);
  freeList(st.cache);
  FILE *f = std::fopen(path, "re");
  if (!f) {
    CL_DEBUG(kLevelError, "ldapdns: Error opening configuration file %s: rc = %d\n", path, errno);
    return kConfError;
  }
  char line[kLineBuffer];
  bool header = false;
  int rc = 0;
  while (rc == 0 && std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    if (len == sizeof line - 1 && line[len - 1] != '\n') {
      CL_DEBUG(kLevelError, "ldapdns: Invalid configuration file: line is too long\n");
      rc = kConfError;
      break;
    }
    const char *p = line;
    skipBlanks(p);
    if (!*p || *p == '#')
      continue;
    if (!header) {
      header = true;
      unsigned long expires = std::strtoul(p, nullptr, 10);
      if (expires != 0 && static_cast<time_t>(expires) < std::time(nullptr)) {
        CL_DEBUG(kLevelError, "ldapdns: configuration file has expired\n");
        rc = kConfError;
      }
      continue;
    }
    LDAPServerEntry *e = nullptr;
    rc = parseServerLine(p, &e);
    if (rc == 0)
      appendEntry(st.cache, e);
  }
  if (rc == 0 && std::ferror(f))
    rc = kConfError;
  std::fclose(f);
  if (rc != 0)
    freeList(st.cache);
  return rc;
}

} // namespace dirclient::locate

using namespace dirclient;
using namespace dirclient::locate;

extern "C" int ldap_server_conf_save(const char *path, unsigned long lifetime,
                                     LDAPServerEntry *list) {
  CL_DEBUG(kLevelTrace, "ldap_server_cache_save(%s, %lu, %p)\n", path ? path : "NULL", lifetime,
           static_cast<void *>(list));
  path = pathOrDefault(path);
  std::string text;
  char num[64];
  unsigned long expires = lifetime ? static_cast<unsigned long>(std::time(nullptr)) + lifetime : 0;
  std::snprintf(num, sizeof num, "%lu\n", expires);
  text += "# LDAP configuration file.\n# The following line hold the files expiration time, which is\n"
          "# a UNIX time_t value (time in seconds since January 1, 1970\n"
          "# UTC). A value of 0 indicates that the file will not expire.\n";
  text += num;
  text += "# Each of the following lines in this file represents a known\n"
          "# LDAP server. The lines have the following format:\n"
          "#\tservice domain host priority weight port replica sec_flag \"suffix\" \"vendor\" "
          "\"info\"\n";
  text += "# where:\n#\tservice = service_key[.enetwork_domain]\n";
  text += "# Only service, domain and host are required\n";
  for (const LDAPServerEntry *e = list; e; e = e->next) {
    if (!representableWord(e->service) || !representableWord(e->domain) ||
        !representableWord(e->host) || !representableText(e->suffix) ||
        !representableText(e->vendor) || !representableText(e->info)) {
      CL_DEBUG(kLevelError, "ldapdns: server entry cannot be written to %s\n", path);
      return kParamError;
    }
    char fields[128];
    std::snprintf(fields, sizeof fields, " %d %d %d %d %d", e->priority, e->weight, e->port,
                  e->replica, e->sec_flag);
    text += std::string(e->service) + " " + e->domain + " " + e->host + fields;
    writeConfString(text, e->suffix);
    writeConfString(text, e->vendor);
    writeConfString(text, e->info);
    text += '\n';
  }

  if (int rc = mkfilepath(path)) {
    CL_DEBUG(kLevelError, "ldapdns: Error creating configuration file path %s: rc = %d\n", path, rc);
    return kLocalError;
  }
  if (int err = replaceFile(path, text, 0644)) {
    CL_DEBUG(kLevelError, "ldapdns: Error opening configuration file %s: rc = %d\n", path, err);
    return kLocalError;
  }
  return 0;
}
