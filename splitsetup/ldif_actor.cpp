// ldif_actor.cpp - DN normalisation and parents, the entry value, and what
// all actors share: the file decision at and above the base DN and the
// actor's own pass over an LDIF file.
#include "splitsetup/include/ldif_actor.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/host/include/srvutil.h"
#include "support/include/debuglog.h"

const char* rdnAttrSeparator = "=";
const char* rdnSeparator = ",";
const char* defaultLdifPrefix = "server";
const char* defaultLdifSuffix = ".ldif";

namespace nLdifActor {

std::string& normalizeDn(std::string& dn) {
  // The normaliser writes debug lines of its own; a split would drown in them.
  const unsigned level = read_ldap_debug();
  write_ldap_debug(0);
  ldap_escDN* n = schemaInitialized ? dn_normalize_esc(dn.c_str()) : dn_normalize_light_esc(dn.c_str());
  write_ldap_debug(static_cast<int>(level));
  if (!n) throw std::bad_alloc();
  dn = (n->errcode == 0 && n->ndn) ? n->ndn : "";
  free_ldap_escDN(&n);
  return dn;
}

std::string* getParentOfNormalized(const std::string& ndn) {
  if (ndn.empty()) return nullptr;
  // The normal form keeps every special character of a value escaped, so
  // the first comma that is not escaped ends the first RDN.
  char* p = dn_parent_norm(nullptr, ndn.c_str());
  if (!p) return nullptr;
  auto* parent = new std::string(p);
  free(p);
  if (parent->empty()) {
    delete parent;
    return nullptr;
  }
  return parent;
}

std::string_view parentView(std::string_view ndn) {
  // The separator rule of getParentOfNormalized: a backslash escapes the
  // character after it; one at the very end ends the scan.
  for (size_t i = 0; i < ndn.size(); ++i) {
    if (ndn[i] == '\\') {
      if (i + 1 == ndn.size()) break;
      ++i;
      continue;
    }
    if (ndn[i] == ',') return ndn.substr(i + 1);
  }
  return {};
}

bool isBelowNormalized(std::string_view ndn, std::string_view ancestor) {
  for (std::string_view p = parentView(ndn); !p.empty(); p = parentView(p))
    if (p == ancestor) return true;
  return false;
}

std::string* getParent(const std::string& dn) {
  std::string n = dn;
  normalizeDn(n);
  return getParentOfNormalized(n);
}

std::string generateOutputFilename(int n) {
  char num[16];
  snprintf(num, sizeof num, "%.2d", n);
  return std::string(defaultLdifPrefix) + std::string(num).substr(0, 2) + defaultLdifSuffix;
}

}  // namespace nLdifActor

LdifEntry::LdifEntry() : entry_(std::make_unique<SplitEntryRecord>()) {}

LdifEntry::~LdifEntry() {
  if (entry_) entry_->first = nullptr;
}

void LdifEntry::setName(const std::string& dn) {
  name_ = dn;
  nLdifActor::normalizeDn(name_);
}

bool LdifEntry::hasParentNormalized(const std::string& ndn) const {
  const std::string_view p = nLdifActor::parentView(name_);
  return !p.empty() && p == ndn;
}

bool LdifEntry::hasAncestorNormalized(const std::string& ndn) const {
  return nLdifActor::isBelowNormalized(name_, ndn);
}

bool LdifEntry::hasParent(const char* dn) const {
  if (!dn) return false;
  std::string n = dn;
  return hasParentNormalized(nLdifActor::normalizeDn(n));
}

bool LdifEntry::hasParent(const LdifEntry& other) const { return hasParent(other.name_.c_str()); }

bool LdifEntry::hasAncestor(const char* dn) const {
  if (!dn) return false;
  std::string n = dn;
  return hasAncestorNormalized(nLdifActor::normalizeDn(n));
}

bool LdifEntry::hasAncestor(const LdifEntry& other) const { return hasAncestor(other.name_.c_str()); }

const SplitEntryRecord& LdifEntry::getEntry() {
  entry_->first = nullptr;
  return *entry_;
}

std::vector<std::string>* LdifActor::getOutputFilename(const std::string& dn) {
  std::string ndn = dn;
  return getOutputFilenameOfNormalized(nLdifActor::normalizeDn(ndn));
}

std::vector<std::string>* LdifActor::getOutputFilenameOfNormalized(const std::string& ndn) {
  if (ndn == baseDN_ || nLdifActor::isBelowNormalized(baseDN_, ndn)) return new std::vector<std::string>(files_);
  return doGetOutputFilename(ndn);
}

void LdifActor::doLdifIterate(const std::string& fileName) {
  std::ifstream in(fileName);
  if (!in) throw LdifIterateException(0, "Error opening input file");
  auto current = std::make_unique<LdifEntry>();
  int lineNo = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '\n') {
      if (!current->name().empty()) {
        receiveEntry(*current);
        current->clear();
      }
      continue;
    }
    if (line[0] == '#') continue;
    std::vector<char> copy(line.begin(), line.end());
    copy.push_back(0);
    char *type = nullptr, *value = nullptr;
    int len = 0;
    const int rc = str_parse_line_v_or_bv(copy.data(), &type, &value, &len, 1, nullptr, nullptr);
    if (rc == -2) continue;
    if (rc < 0) throw LdifIterateException(lineNo, "Invalid LDIF line detected");
    if (strcmp(type, "dn") == 0) {
      current = std::make_unique<LdifEntry>();
      current->setName(value);
    } else {
      current->attributes().emplace_back(type, value);
    }
  }
  if (!current->name().empty()) receiveEntry(*current);
}
