// ldif_entry.cpp - entries: construction from a DN line, insertion and
// merging into the tree, look-up by DN, and the written text.
#include "config/model/ldif_entry.h"

#include "config/model/ldif_exception.h"

#include <cctype>
#include <cstdint>

namespace {

// Builds and prints a tree of entries in which a node keeps both its whole DN and the part of it
// below its parent. Insertion starts at the root: operator+= cuts the node's own part off the new
// entry's DN, then either hands the entry down to a child that covers it, or first moves children
// lying below it into it and stores it here. An index from first RDN to child positions narrows
// that search and must be dropped when positions shift. Look-up follows the same relative DNs
// downwards.
const char *kindName(LDIF_Line::Type kind) {
  switch (kind) {
  case LDIF_Line::endOfFile: return "endOfFile";
  case LDIF_Line::blankLine: return "blankLine";
  case LDIF_Line::comment: return "comment";
  case LDIF_Line::attribute: return "attribute";
  // dn has no case because the constructor that calls this does so only for other kinds.
  default: return "UNKNOWN";
  }
}

// Equal for RDNs that compare equal: types and values folded as the
// comparison folds them, each up to its first zero byte.
std::string rdnKey(const LDIF_RDN &rdn) {
  // For cn=Config the key is cn, byte 1, config, byte 2; the end bytes keep types and values from
  // running into each other.
  std::string key;
  auto add = [&key](const std::string &part, char end) {
    for (char ch : part) {
      if (ch == '\0')
        break;
      // std::tolower is undefined for most negative arguments, and a plain char above 127 can be
      // negative, hence the cast.
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    key += end;
  };
  for (const LDIF_RDN_pair &p : rdn.pairs) {
    add(p.first, '\1');
    add(p.second, '\2');
  }
  return key;
}

} // namespace

LDIF_Entry::LDIF_Entry(const LDIF_DN &dn) : dnLabel("dn"), fullDn(dn), relativeDn(dn) {}

LDIF_Entry::LDIF_Entry(const LDIF_Line &line, const LDIF_Comment &comment) {
  if (line.kind != LDIF_Line::dn)
    throw LDIF_RAISE(80, 1000,
                     std::string("Illegal constructor LDIF_Entry( LDIF_Line::") +
                         kindName(line.kind) + " );");
  fullDn = LDIF_DN(cisString(line.value));
  relativeDn = fullDn;
  dnLabel = line.name;
  leadingComment = comment;
}

LDIF_Entry &LDIF_Entry::operator+=(const LDIF_Comment &block) {
  leadingComment += block;
  return *this;
}

LDIF_Entry &LDIF_Entry::operator+=(const LDIF_Attribute &attr) {
  attributes += attr;
  return *this;
}

LDIF_Entry &LDIF_Entry::operator+=(LDIF_Entry &e) {
  if (relativeDn == e.relativeDn) {
    leadingComment += e.leadingComment;
    attributes += e.attributes;
    for (LDIF_Entry &child : e.children)
      *this += child;
    return *this;
  }
  LDIF_DN common = relativeDn.intersection(e.relativeDn);
  if (common != relativeDn)
    throw LDIF_RAISE(80, 1000,
                     "[" + e.relativeDn.str() + "] is not child of [" + relativeDn.str() + "]");
  // Changes the caller's entry: its relative DN now counts from this node, and it may take over
  // children below, so the insertion uses the object up.
  e.relativeDn -= common;
  // Only a child whose first RDN is e's can be e, hold it or lie below it;
  // they are looked at in the order of the children.
  if (e.relativeDn.empty()) {
    children.push_back(e);
    indexedChildren = SIZE_MAX;
    return *this;
  }
  indexChildren();
  const std::string key = rdnKey(e.relativeDn.rdns.front());
  auto found = childIndex.find(key);
  if (found != childIndex.end()) {
    const std::vector<size_t> candidates = found->second;
    size_t removed = 0;
    for (size_t at : candidates) {
      // The positions rise, and each erase moves later children down by one: with candidates 2 and
      // 5, once 2 is gone the old 5 is at 4.
      const size_t i = at - removed;
      LDIF_Entry &k = children[i];
      LDIF_DN c = k.relativeDn.intersection(e.relativeDn);
      if (k.relativeDn == e.relativeDn || c == k.relativeDn) {
        k += e;
        if (removed)
          indexedChildren = SIZE_MAX;
        return *this;
      }
      if (c == e.relativeDn) {
        e += k; // k lies below the new entry: move it there
        children.erase(children.begin() + static_cast<long>(i));
        ++removed;
      }
    }
    // One removal plus the push below leaves the number of children as it was, so the count alone
    // would not reveal the stale index; SIZE_MAX matches no real count.
    if (removed)
      indexedChildren = SIZE_MAX; // positions moved: index again
  }
  children.push_back(e);
  if (indexedChildren == children.size() - 1) {
    childIndex[key].push_back(children.size() - 1);
    indexedChildren = children.size();
  }
  return *this;
}

void LDIF_Entry::indexChildren() {
  if (indexedChildren == children.size())
    return;
  childIndex.clear();
  for (size_t i = 0; i < children.size(); ++i)
    if (!children[i].relativeDn.rdns.empty())
      childIndex[rdnKey(children[i].relativeDn.rdns.front())].push_back(i);
  indexedChildren = children.size();
}

std::string LDIF_Entry::str() const {
  std::string out = leadingComment.str();
  if (!dnLabel.empty())
    out += dnLabel + ": " + fullDn.str() + "\n";
  out += attributes.str();
  // The root has no label, so it gets a separating blank line only when children follow and the
  // first one's comment does not begin with one.
  if (!dnLabel.empty())
    out += "\n";
  else if (!children.empty() && (children.front().leadingComment.lines.empty() ||
                                 children.front().leadingComment.lines.front().kind !=
                                     LDIF_Line::blankLine))
    out += "\n";
  return out;
}

LDIF_Entry &LDIF_Entry::clear() {
  dnLabel.clear();
  fullDn = LDIF_DN();
  relativeDn = LDIF_DN();
  leadingComment.clear();
  attributes.attrs.clear();
  children.clear();
  return *this;
}

LDIF_Entry *LDIF_Entry::find(const LDIF_DN &dn) {
  if (relativeDn == dn)
    return this;
  // Unless this node's whole part is shared with dn, nothing in the subtree can match.
  if (relativeDn.intersection(dn) != relativeDn)
    return nullptr;
  LDIF_DN rest = dn;
  rest -= relativeDn;
  // The pointer found leads into a children vector, so adding or erasing entries can invalidate
  // it.
  for (LDIF_Entry &child : children)
    if (LDIF_Entry *found = child.find(rest))
      return found;
  return nullptr;
}

std::ostream &operator<<(std::ostream &os, const LDIF_Entry &e) {
  os << e.str();
  for (const LDIF_Entry &child : e.children)
    os << child;
  return os;
}
