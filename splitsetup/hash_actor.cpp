// hash_actor.cpp - the hash and crypto actors.
//
// The partition of an entry is the client library's hash of its RDN just
// below the base DN, so a whole subtree below one child of the base stays on
// one server, and the numbers agree with what the distributing proxy
// computes for the same normalised DN.
#include "splitsetup/include/hash_actor.h"


#include "client/include/dnhash.h"

HashActor::HashActor(const std::string& baseDN, const PropertyGroups& groups) {
  baseDN_ = baseDN;
  nLdifActor::normalizeDn(baseDN_);
  groups_ = groups;
  for (const PropertyGroup& g : groups_)
    if (!g.empty()) files_.push_back(g.back().second);
}

std::vector<std::string>* HashActor::doGetOutputFilename(const std::string& dn) {
  if (!nLdifActor::isBelowNormalized(dn, baseDN_)) {
    DD_DEBUG("Warning:  HashActor handling DN outside of its subtree\n");
    return new std::vector<std::string>(1);
  }
  const int n = static_cast<int>(files_.size());
  const int partition = get_hash_value_from_dn(dn.c_str(), baseDN_.c_str(), n);
  if (partition < 1 || partition > n) return new std::vector<std::string>(1);
  return new std::vector<std::string>(1, files_[partition - 1]);
}

CryptoActor::CryptoActor(const std::string&, const std::vector<std::string>& fileList) {
  baseDN_ = cryptoDN;
  nLdifActor::normalizeDn(baseDN_);
  files_ = fileList;
}

std::vector<std::string>* CryptoActor::doGetOutputFilename(const std::string& dn) {
  DD_DEBUG("CryptoActor received entry:  dn =%s=\n", dn.c_str());
  auto* copy = new std::vector<std::string>(files_);
  for (const std::string& f : *copy) DD_DEBUG("CryptoFilename:  %s\n", f.c_str());
  return copy;
}
