// url_parse.cpp - LDAP URLs: the prefix test, the parser into an
// LDAPURLDesc with or without defaults, %-decoding and the release.
//
// Each part is cut out before it is decoded, so an encoded "?", "/" or ","
// never splits a part. Ports above 65535 are refused as bad syntax.
#include "client/include/ldap_url.h"

#include "client/common/debug.h"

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

int digitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return c - 87;
}

// In place; an incomplete escape at the end ends the text there.
void hexUnescape(std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size())
      break;
    out += static_cast<char>((16 * digitValue(s[i + 1]) + digitValue(s[i + 2])) & 0xFF);
    i += 2;
  }
  s = out;
}

char *decodedCopy(std::string s) {
  hexUnescape(s);
  return strdup(s.c_str());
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

  // DN ? attributes ? scope ? filter (the filter keeps any further "?").
  std::string part[4];
  int parts = 0;
  size_t from = 0;
  for (; parts < 3; ++parts) {
    size_t q = path.find('?', from);
    part[parts] = path.substr(from, q == std::string::npos ? q : q - from);
    if (q == std::string::npos)
      break;
    from = q + 1;
  }
  if (parts == 3)
    part[3] = path.substr(from);
  const std::string &dn = part[0], &attrs = part[1], &scope = part[2], &filter = part[3];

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
      desc->lud_attrs[i] = decodedCopy(attrs.substr(start, comma == std::string::npos ? comma : comma - start));
      if (!desc->lud_attrs[i]) {
        CL_DEBUG(kLevelError, "ldap_url_parse_internal: No memory for lud_attrs[%d]\n", static_cast<int>(i));
        return fail(desc, LDAP_URL_ERR_MEM);
      }
      start = comma + 1;
    }
  }

  if (!dn.empty() && !(desc->lud_dn = decodedCopy(dn))) {
    CL_DEBUG(kLevelError, "ldap_url_parse_internal: strdup for lud_dn failed\n");
    return fail(desc, LDAP_URL_ERR_MEM);
  }
  if (!filter.empty() && !(desc->lud_filter = decodedCopy(filter))) {
    CL_DEBUG(kLevelError, "ldap_url_parse_internal: strdup for lud_filter failed\n");
    return fail(desc, LDAP_URL_ERR_MEM);
  }
  if (!host.empty() && !(desc->lud_host = decodedCopy(host))) {
    CL_DEBUG(kLevelError, "ldap_url_parse_internal: strdup for lud_host failed\n");
    return fail(desc, LDAP_URL_ERR_MEM);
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
