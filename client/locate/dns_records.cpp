// dns_records.cpp - reading the answer records: SRV, locator TXT and CNAME
// records become found servers; the TXT records of a server's own host
// name describe it (its LDAP URL, master or replica, vendor, information).
//
// Each record is read through an Unpacker that ends where the record ends,
// so a record cannot read into the next one. Texts taken from records are
// refused when they hold control characters: they end up in the lines of
// the cache file.
#include "client/common/debug.h"
#include "client/locate/locate_internal.h"

#include <strings.h>

#include <cstring>

namespace dirclient::locate {

namespace {

bool plainText(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F)
      return false;
  return true;
}

bool hostText(const std::string &s) {
  if (s.empty())
    return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\')
      return false;
  return true;
}

// The leading decimal digits of a word as a 16-bit number; false when it
// does not fit.
bool leadingNumber(const std::string &w, unsigned short *out) {
  unsigned long v = 0;
  for (char c : w) {
    if (c < '0' || c > '9')
      break;
    v = v * 10 + unsigned(c - '0');
    if (v > 65535)
      return false;
  }
  *out = static_cast<unsigned short>(v);
  return true;
}

// A new entry for the current query name; null when out of memory.
LDAPServerEntry *foundEntry(LocateState &st, const std::string &host) {
  LDAPServerEntry *e = newEntry();
  if (!e)
    return nullptr;
  if (!setText(&e->host, host.c_str()) || !setText(&e->domain, st.domain.c_str()) ||
      !setText(&e->service, st.serviceName.c_str())) {
    freeEntry(e);
    return nullptr;
  }
  return e;
}

} // namespace

int parseSrvRR(LocateState &st, Unpacker &u) {
  unsigned prio, weight, port;
  std::string target;
  if (u.unpackShort(&prio) || u.unpackShort(&weight) || u.unpackShort(&port))
    return kInvalidData;
  if (int rc = u.unpackDomain(&target))
    return rc;
  if (target.empty())
    return 0; // "." says the service is not offered here
  LDAPServerEntry *e = foundEntry(st, target);
  if (!e)
    return kNoMemory;
  e->priority = static_cast<unsigned short>(prio);
  e->weight = static_cast<unsigned short>(weight);
  e->port = static_cast<unsigned short>(port);
  CL_DEBUG(kLevelTrace, "ldapdns: SRV record found: %d %d %d %s\n", e->priority, e->weight, e->port,
           e->host);
  insertElement(st, e);
  return 0;
}

int parseCnameRR(LocateState &st, Unpacker &u) {
  std::string name;
  if (int rc = u.unpackDomain(&name))
    return rc;
  if (name.empty())
    return 0;
  LDAPServerEntry *e = foundEntry(st, name);
  if (!e)
    return kNoMemory;
  CL_DEBUG(kLevelTrace, "ldapdns: CNAME record found: %d %d %d %s\n", 0, 0, 0, e->host);
  insertElement(st, e);
  return 0;
}

int parseTxtRR(LocateState &st, Unpacker &u, size_t length) {
  if (length == 0)
    return 0;
  size_t end = u.pos + length;
  std::string first;
  if (int rc = u.unpackString(&first))
    return rc;
  std::vector<std::string> words;
  if (u.pos == end) {
    size_t p = 0;
    while (words.size() < 4) {
      p = first.find_first_not_of(" \t", p);
      if (p == std::string::npos)
        break;
      size_t q = first.find_first_of(" \t", p);
      words.push_back(first.substr(p, q == std::string::npos ? std::string::npos : q - p));
      p = q;
    }
  } else {
    words.push_back(first);
    while (words.size() < 4 && u.pos < end) {
      std::string s;
      if (int rc = u.unpackString(&s))
        return rc;
      words.push_back(s);
    }
  }
  if (words.size() < 4)
    return 0;
  unsigned short prio, weight, port;
  if (!leadingNumber(words[0], &prio) || !leadingNumber(words[1], &weight) ||
      !leadingNumber(words[2], &port))
    return kInvalidData;
  std::string host = words[3];
  if (!host.empty() && host.back() == '.')
    host.pop_back();
  else
    host += "." + st.domain;
  if (!hostText(host))
    return kInvalidData;
  LDAPServerEntry *e = foundEntry(st, host);
  if (!e)
    return kNoMemory;
  e->priority = prio;
  e->weight = weight;
  e->port = port;
  CL_DEBUG(kLevelTrace, "ldapdns: TXT record found: %d %d %d %s\n", prio, weight, port, e->host);
  insertElement(st, e);
  return 0;
}

int parseURL(LDAPServerEntry *server, const char *value) {
  int sec;
  unsigned short port;
  const char *p;
  if (strncasecmp(value, "ldap://", 7) == 0) {
    sec = 1, port = 389, p = value + 7;
  } else if (strncasecmp(value, "ldaps://", 8) == 0) {
    sec = 2, port = 636, p = value + 8;
  } else {
    return kBadUrl;
  }
  size_t hl = std::strcspn(p, ":/");
  std::string host(p, hl), dn;
  p += hl;
  bool bad = !hostText(host);
  if (!bad && *p == ':') {
    ++p;
    size_t pl = std::strcspn(p, "/");
    unsigned long v = 0;
    bad = pl == 0 || pl > 5;
    for (size_t i = 0; i < pl && !bad; ++i) {
      bad = p[i] < '0' || p[i] > '9';
      v = v * 10 + unsigned(p[i] - '0');
    }
    bad = bad || v > 65535;
    port = static_cast<unsigned short>(v);
    p += pl;
  }
  bool hasDn = false;
  if (!bad && *p == '/') {
    ++p;
    dn.assign(p, std::strcspn(p, "?"));
    bad = dn.empty() || !plainText(dn);
    hasDn = true;
  }
  if (bad) {
    CL_DEBUG(kLevelError, "ldapdns: Invalid URL line: %s\n", value);
    return kBadUrl;
  }
  if (!setText(&server->host, host.c_str()) ||
      !setText(&server->suffix, hasDn ? dn.c_str() : nullptr))
    return kNoMemory;
  server->sec_flag = sec;
  if (server->port == 0)
    server->port = port;
  return 0;
}

int parseLDAPEntry(LDAPServerEntry *server, Unpacker &u, size_t length) {
  size_t used = 0;
  while (used < length) {
    std::string s;
    if (int rc = u.unpackString(&s))
      return rc;
    used += s.size() + 1;
    size_t colon = s.find(':');
    if (colon == std::string::npos)
      continue;
    std::string key = s.substr(0, colon);
    size_t v = s.find_first_not_of(" \t", colon + 1);
    std::string value = v == std::string::npos ? std::string() : s.substr(v);
    if (!plainText(value))
      continue;
    if (key == "service") {
      if (int rc = parseURL(server, value.c_str()))
        return rc;
    } else if (key == "ldaptype") {
      if (strcasecmp(value.c_str(), "master") == 0)
        server->replica = 1;
      else if (strcasecmp(value.c_str(), "replica") == 0)
        server->replica = 2;
    } else if ((key == "ldapvendor" || key == "ldapinfo") && !value.empty()) {
      if (!setText(key == "ldapvendor" ? &server->vendor : &server->info, value.c_str()))
        return kNoMemory;
    }
  }
  return 0;
}

int parseResponse(LocateState &st, LDAPServerEntry *server, uint16_t type) {
  const std::vector<unsigned char> &m = st.dns.msg;
  Unpacker u(m.data(), m.size(), st.dns.answers);
  for (unsigned i = 0; i < st.dns.answerCount; ++i) {
    std::string owner;
    unsigned rtype, rdlen;
    if (int rc = u.unpackDomain(&owner))
      return rc;
    if (u.unpackShort(&rtype) || u.skipBytes(6) || u.unpackShort(&rdlen))
      return kInvalidData;
    if (m.size() - u.pos < rdlen)
      return kInvalidData;
    size_t start = u.pos;
    Unpacker rec(m.data(), start + rdlen, start);
    u.pos += rdlen;
    if (rtype != type)
      continue;
    int rc = 0;
    if (server) {
      rc = parseLDAPEntry(server, rec, rdlen);
    } else if (strcasecmp(owner.c_str(), st.dns.qname.c_str()) == 0) {
      // Only records of the name asked for locate servers; records that
      // came along for the target of an alias describe other names.
      rc = type == kTypeSrv ? parseSrvRR(st, rec)
           : type == kTypeTxt ? parseTxtRR(st, rec, rdlen)
                              : parseCnameRR(st, rec);
    }
    if (rc == kNoMemory)
      return rc; // any other failure drops just this record
  }
  return 0;
}

} // namespace dirclient::locate
