// url_parse.cpp - LDAP URLs: the prefix test, the parser into an
// LDAPURLDesc with or without defaults, %-decoding and the release.
//
// Each part is cut out before it is decoded, so an encoded "?", "/" or ","
// never splits a part. Ports above 65535, malformed %-escapes and escapes
// of a zero byte are refused as bad syntax; extensions are read, and a
// critical one makes the URL unusable, since none is implemented.
#include "client/include/ldap_url.h"

#include "client/common/debug.h"
#include "client/common/hex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using dirclient::kLevelError;
using dirclient::kLevelTrace;

namespace {

// Steps over "<", "URL:" and the scheme; the scheme's length, 0 when the
// text is no LDAP URL.
size_t skipPrefix(const char *&p, bool *enclosed) {
  *enclosed = false;
  if (*p == '<') {
    *enclosed = true;
    ++p;
  }
  if (std::strlen(p) >= 4 && strncasecmp(p, "URL:", 4) == 0)
    p += 4;
  if (strncasecmp(p, "ldap://", 7) == 0)
    return 4;
  if (strncasecmp(p, "ldaps://", 8) == 0)
    return 5;
  return 0;
}

// In place. An escape is "%" and two hex digits, and it may not stand for
// a zero byte (which would cut the text short); false for any other "%".
bool hexUnescape(std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int hi = i + 2 < s.size() ? dirclient::hexDigitValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? dirclient::hexDigitValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
      return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  s = out;
  return true;
}

// The decoded part as a new text: 0, 21 for a bad escape, 99 for memory.
int decodedCopy(std::string s, char **out) {
  *out = nullptr;
  if (!hexUnescape(s)) {
    CL_DEBUG(kLevelError, "ldap_url_parse_internal: bad %%-escape in %s\n", s.c_str());
    return LDAP_URL_ERR_SYNTAX;
  }
  *out = strdup(s.c_str());
  return *out ? 0 : LDAP_URL_ERR_MEM;
}

// The extensions after the filter: comma-separated, each ["!"]type["=value"].
// None is implemented, so a critical one ("!") makes the URL unusable; the
// others are ignored. 0, 21 for a malformed list, or 12.
int checkExtensions(const std::string &list) {
  if (list.find('?') != std::string::npos)
    return LDAP_URL_ERR_SYNTAX;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string ext = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!hexUnescape(ext))
      return LDAP_URL_ERR_SYNTAX;
    bool critical = !ext.empty() && ext[0] == '!';
    std::string type = ext.substr(critical ? 1 : 0, ext.find('='));
    if (type.empty() && (critical || !ext.empty()))
      return LDAP_URL_ERR_SYNTAX;
    if (critical) {
      CL_DEBUG(kLevelError, "ldap_url_parse_internal: critical extension %s not supported\n", ext.c_str());
      return LDAP_URL_ERR_CRITICAL_EXT;
    }
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return 0;
}

// A port of digits only (empty gives 0), at most 65535; -1 when bad.
long parsePort(const std::string &text) {
  long port = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    port = port * 10 + (c - '0');
    if (port > 65535)
      return -1;
  }
  return port;
}

int fail(LDAPURLDesc *desc, int code) {
  ldap_free_urldesc(desc);
  return code;
}

} // namespace

extern "C" {

int ldap_is_ldap_url(const char *text) {
  if (!text)
    return 0;
  bool enclosed;
  return skipPrefix(text, &enclosed) ? 1 : 0;
}

void ldap_free_urldesc(LDAPURLDesc *desc) {
  if (!desc)
    return;
  std::free(desc->lud_scheme);
  std::free(desc->lud_string);
  if (desc->lud_attrs) {
    for (char **a = desc->lud_attrs; *a; ++a)
      std::free(*a);
    std::free(desc->lud_attrs);
  }
  std::free(desc->lud_filter);
  std::free(desc->lud_dn);
  std::free(desc->lud_host);
  std::free(desc);
}

int ldap_url_parse_internal(const char *url, LDAPURLDesc **out) {
  CL_DEBUG(kLevelTrace, "ldap_url_parse_internal(%s)\n", url ? url : "");
  if (!out)
    return LDAP_URL_ERR_MEM;
  *out = nullptr;
  auto *desc = static_cast<LDAPURLDesc *>(std::calloc(1, sizeof(LDAPURLDesc)));
  if (!desc) {
    CL_DEBUG(kLevelError, "ldap_url_parse_internal: No memory for LDAPURLDesc\n");
    return LDAP_URL_ERR_MEM;
  }
  const char *p = url ? url : "";
  bool enclosed;
  size_t schemeLen = skipPrefix(p, &enclosed);
  if (!url || schemeLen == 0) {
    CL_DEBUG(kLevelError, "ldap_url_parse_internal: Not an LDAP URL\n");
    return fail(desc, LDAP_URL_ERR_NOTLDAP);
  }
  desc->lud_scheme = strndup(p, schemeLen);
  desc->lud_string = strdup(p + schemeLen + 3);
  if (!desc->lud_scheme || !desc->lud_string) {
    CL_DEBUG(kLevelError, "ldap_url_parse_internal: No memory for copy of url\n");
    return fail(desc, LDAP_URL_ERR_MEM);
  }
  std::string rest(desc->lud_string);
  if (enclosed && !rest.empty() && rest.back() == '>')
    rest.pop_back();

  size_t slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

  // Host and port; a bracketed host is an IPv6 address.
  std::string host = hostport, port;
  bool hasPort = false;
  size_t close = hostport.find(']');
  if (close != std::string::npos) {
    host = hostport.substr(0, close);
    if (close + 1 < hostport.size() && hostport[close + 1] == ':') {
      hasPort = true;
      port = hostport.substr(close + 2);
    }
    size_t open = host.find('[');
    if (open != std::string::npos)
      host = host.substr(open + 1);
  } else {
    size_t colon = hostport.find(':');
    if (colon != std::string::npos) {
      hasPort = true;
      port = hostport.substr(colon + 1);
      host = hostport.substr(0, colon);
    }
  }
  if (hasPort) {
    long value = parsePort(port);
    if (value < 0)
      return fail(desc, LDAP_URL_ERR_SYNTAX);
    desc->lud_port = static_cast<int>(value);
  } else {
    desc->lud_port = schemeLen == 5 ? -2 : -1;
  }

  // DN ? attributes ? scope ? filter ? extensions.
  std::string part[5];
  int parts = 0;
  size_t from = 0;
  for (; parts < 4; ++parts) {
    size_t q = path.find('?', from);
    part[parts] = path.substr(from, q == std::string::npos ? q : q - from);
    if (q == std::string::npos)
      break;
    from = q + 1;
  }
  if (parts == 4)
    part[4] = path.substr(from);
  const std::string &dn = part[0], &attrs = part[1], &scope = part[2], &filter = part[3];
  if (int rc = checkExtensions(part[4]))
    return fail(desc, rc);

  desc->lud_scope = -1;
  if (!scope.empty()) {
    if (strcasecmp(scope.c_str(), "base") == 0)
      desc->lud_scope = 0;
    else if (strcasecmp(scope.c_str(), "one") == 0)
      desc->lud_scope = 1;
    else if (strcasecmp(scope.c_str(), "sub") == 0)
      desc->lud_scope = 2;
    else {
      CL_DEBUG(kLevelError, "ldap_url_parse_internal: bad scope=%s\n", scope.c_str());
      return fail(desc, LDAP_URL_ERR_BADSCOPE);
    }
  }

  if (!attrs.empty()) {
    size_t commas = 0;
    for (char c : attrs)
      commas += c == ',';
    desc->lud_attrs = static_cast<char **>(std::calloc(commas + 2, sizeof(char *)));
    if (!desc->lud_attrs) {
      CL_DEBUG(kLevelError, "ldap_url_parse_internal: No memory for attrs array\n");
      return fail(desc, LDAP_URL_ERR_MEM);
    }
    size_t start = 0;
    for (size_t i = 0; i <= commas; ++i) {
      size_t comma = attrs.find(',', start);
      int rc = decodedCopy(attrs.substr(start, comma == std::string::npos ? comma : comma - start),
                           &desc->lud_attrs[i]);
      if (rc != 0) {
        if (rc == LDAP_URL_ERR_MEM)
          CL_DEBUG(kLevelError, "ldap_url_parse_internal: No memory for lud_attrs[%d]\n", static_cast<int>(i));
        return fail(desc, rc);
      }
      start = comma + 1;
    }
  }

  struct {
    const std::string &text;
    char **field;
    const char *name;
  } decoded[] = {{dn, &desc->lud_dn, "lud_dn"}, {filter, &desc->lud_filter, "lud_filter"},
                 {host, &desc->lud_host, "lud_host"}};
  for (auto &d : decoded) {
    if (d.text.empty())
      continue;
    if (int rc = decodedCopy(d.text, d.field)) {
      if (rc == LDAP_URL_ERR_MEM)
        CL_DEBUG(kLevelError, "ldap_url_parse_internal: strdup for %s failed\n", d.name);
      return fail(desc, rc);
    }
  }
  std::free(desc->lud_string);
  desc->lud_string = nullptr;
  *out = desc;
  CL_DEBUG(kLevelTrace, "ldap_url_parse_internal: return(SUCCESS)\n");
  return 0;
}

int ldap_url_parse(const char *url, LDAPURLDesc **out) {
  CL_DEBUG(kLevelTrace, "ldap_url_parse(%s)\n", url ? url : "");
  int rc = ldap_url_parse_internal(url, out);
  if (rc != 0)
    return rc;
  LDAPURLDesc *desc = *out;
  if (desc->lud_port == -1)
    desc->lud_port = 389;
  else if (desc->lud_port == -2)
    desc->lud_port = 636;
  if (desc->lud_scope == -1)
    desc->lud_scope = 0;
  if (!desc->lud_filter && !(desc->lud_filter = strdup("(objectClass=*)"))) {
    ldap_free_urldesc(desc);
    *out = nullptr;
    CL_DEBUG(kLevelError, "ldap_url_parse: strdup for default filter failed\n");
    return LDAP_URL_ERR_MEM;
  }
  return 0;
}

} // extern "C"
