// ldif_actor.h - the actors that decide where an entry of the input goes,
// the DN helpers they compare with, and the entry value they pass around.
//
// DNs are always compared in normalised form (with the loaded schema when
// schemaInitialized is set, else the light form: types upper-cased, values
// as written), byte for byte.
#ifndef WEV_SPLITSETUP_LDIF_ACTOR_H
#define WEV_SPLITSETUP_LDIF_ACTOR_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "splitsetup/include/dd_defs.h"

using PropertyGroup = std::vector<std::pair<std::string, std::string>>;
using PropertyGroups = std::vector<PropertyGroup>;

extern const char* rdnAttrSeparator;
extern const char* rdnSeparator;
extern const char* defaultLdifPrefix;
extern const char* defaultLdifSuffix;

namespace nLdifActor {
// Replaces dn by its normal form (empty for a DN that does not parse) and
// returns it.
std::string& normalizeDn(std::string& dn);
// A new normalised parent DN (the caller deletes it), or null for a DN of
// fewer than two RDNs.
std::string* getParent(const std::string& dn);
// The same for a DN already in normal form (no second normalisation).
std::string* getParentOfNormalized(const std::string& ndn);
// The parent of a normalised DN as a view into it, empty where
// getParentOfNormalized gives null: what a pass over every entry compares
// without making copies.
std::string_view parentView(std::string_view ndn);
// Whether the normalised DN ndn lies strictly below the normalised DN
// ancestor.
bool isBelowNormalized(std::string_view ndn, std::string_view ancestor);
std::string generateOutputFilename(int n);
}  // namespace nLdifActor

// An entry of the server's own type; nothing in the splitter fills it.
struct SplitEntryRecord {
  void* first = nullptr;
};

class LdifEntry {
 public:
  LdifEntry();
  virtual ~LdifEntry();
  LdifEntry(const LdifEntry&) = delete;
  LdifEntry& operator=(const LdifEntry&) = delete;

  void setName(const std::string& dn);
  // For a DN known to be normalised already.
  void setNormalizedName(const std::string& ndn) { name_ = ndn; }
  const std::string& name() const { return name_; }
  bool hasParent(const char* dn) const;
  bool hasParent(const LdifEntry& other) const;
  bool hasAncestor(const char* dn) const;
  bool hasAncestor(const LdifEntry& other) const;
  // The same tests for a DN already in normal form.
  bool hasParentNormalized(const std::string& ndn) const;
  bool hasAncestorNormalized(const std::string& ndn) const;
  const SplitEntryRecord& getEntry();
  std::vector<std::pair<std::string, std::string>>& attributes() { return attributes_; }
  void clear() {
    name_.clear();
    attributes_.clear();
  }

 private:
  std::string name_;
  std::unique_ptr<SplitEntryRecord> entry_;
  std::vector<std::pair<std::string, std::string>> attributes_;
};

class LdifActor {
 public:
  // dn is in normal form.
  virtual std::vector<std::string>* doGetOutputFilename(const std::string& dn) = 0;
  virtual void receiveEntry(const LdifEntry& entry) = 0;
  virtual ~LdifActor() = default;

  // The files of the entry dn (the caller owns the list): every file of the
  // actor for its base DN and what lies above it, else the concrete actor's
  // choice.
  std::vector<std::string>* getOutputFilename(const std::string& dn);
  // The same for a DN already in normal form (the split driver's).
  std::vector<std::string>* getOutputFilenameOfNormalized(const std::string& ndn);
  const std::string& getBaseDN() const { return baseDN_; }
  const std::vector<std::string>& files() const { return files_; }
  // The actor's own pass over an LDIF file: each complete entry goes to
  // receiveEntry.
  void doLdifIterate(const std::string& fileName);

  bool setUp_ = false;
  bool needsIterate_ = false;

 protected:
  PropertyGroups groups_;
  // In normal form (the concrete actors normalise it once).
  std::string baseDN_;
  std::vector<std::string> files_;
};

#endif
