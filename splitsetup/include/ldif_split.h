// ldif_split.h - the split driver: one streaming pass over the input LDIF
// file that copies each entry into the output files its actor names.
#ifndef WEV_SPLITSETUP_LDIF_SPLIT_H
#define WEV_SPLITSETUP_LDIF_SPLIT_H

#include <map>
#include <string>
#include <vector>

#include "splitsetup/include/ldif_actor.h"

namespace ldifsplit {

// Entries whose dn line lies before startLine are skipped (0: none).
// Failures: LdifSplitException, SplitOutputException (with the line).
void ldifSplit(const std::string& inputFile, std::map<std::string, LdifActor*> actors, const std::string& parentFile,
               const std::string& parentUrl, int startLine);

// The key among the sorted keys that is dn itself or its nearest ancestor
// (both in normal form), or "" when none is.
std::string findNearestAncestor(const std::string& dn, const std::vector<std::string>& keys);

}  // namespace ldifsplit

#endif
