// hash_actor.h - the two actors of the splitter: HashActor spreads the
// subtree of a base DN over its servers by the client library's DN hash,
// CryptoActor copies the server-local subtree into every server file.
#ifndef WEV_SPLITSETUP_HASH_ACTOR_H
#define WEV_SPLITSETUP_HASH_ACTOR_H

#include <set>
#include <string>
#include <vector>

#include "splitsetup/include/ldif_actor.h"

class HashActor : public LdifActor {
 public:
  // Server i (from 1) of the base DN is its i-th group; a group's last pair
  // names the server's output file.
  HashActor(const std::string& baseDN, const PropertyGroups& groups);
  std::vector<std::string>* doGetOutputFilename(const std::string& dn) override;
  void receiveEntry(const LdifEntry&) override {}

 private:
  std::set<std::string> unused_;
};

class CryptoActor : public LdifActor {
 public:
  CryptoActor(const std::string& baseDN, const std::vector<std::string>& fileList);
  std::vector<std::string>* doGetOutputFilename(const std::string& dn) override;
  void receiveEntry(const LdifEntry&) override {}
};

#endif
