// ldif_tree_view.cpp - the names of the loaded entries drawn as a text
// tree, in ASCII or in code page 437 line characters, followed by the DNs
// of intermediate entries the file lacks. No attribute or value is shown.
#include "config/model/ldif_file.h"

namespace {

const char oemHorizontal = static_cast<char>(196);
const char oemCorner = static_cast<char>(192);
const char oemTee = static_cast<char>(195);
const char oemVertical = static_cast<char>(179);

// The entries missing between a node and its parent: its DN less one leaf
// RDN, less two, ... down to the parent's DN less nothing.
void collectUndefined(const LDIF_Entry &n, std::set<LDIF_DN> &undefined) {
  LDIF_DN dn = n.fullDn;
  for (size_t k = n.relativeDn.rdns.size(); k > 1; --k) {
    dn.rdns.pop_back();
    undefined.insert(dn);
  }
}

std::string withoutLast(const std::string &s) { return s.empty() ? s : s.substr(0, s.size() - 1); }

} // namespace

std::string LDIF_File::treeView(const bool useOem) const {
  std::set<LDIF_DN> undefined;
  std::string out = useOem ? OEM_TreeView(root, true, undefined, "")
                           : IA5_TreeView(root, undefined, "");
  if (!undefined.empty()) {
    out += "\n* the following entries are undefined:\n";
    for (const LDIF_DN &dn : undefined)
      out += dn.str() + "\n";
  }
  return out;
}

std::string LDIF_File::IA5_TreeView(const LDIF_Entry &n, std::set<LDIF_DN> &undefined,
                                    const std::string &s) const {
  std::string out;
  bool isRoot = n.relativeDn.empty();
  if (!isRoot) {
    if (s.empty()) {
      out += "- " + n.relativeDn.str() + " (suffix)\n";
    } else {
      out += withoutLast(s) + "+- " + n.relativeDn.str();
      if (n.relativeDn.rdns.size() > 1) {
        out += " *";
        collectUndefined(n, undefined);
      }
      out += "\n";
    }
  }
  for (size_t i = 0; i < n.children.size(); ++i) {
    const LDIF_Entry &c = n.children[i];
    if (isRoot) {
      out += "\n" + IA5_TreeView(c, undefined, s);
      continue;
    }
    bool last = i + 1 == n.children.size();
    out += s + "    |\n";
    out += IA5_TreeView(c, undefined, s + (last ? "     " : "    |"));
  }
  return out;
}

std::string LDIF_File::OEM_TreeView(const LDIF_Entry &n, const bool last,
                                    std::set<LDIF_DN> &undefined, const std::string &s) const {
  std::string out;
  bool isRoot = n.relativeDn.empty();
  if (!isRoot) {
    if (s.empty()) {
      out += std::string(1, oemHorizontal) + " " + n.relativeDn.str() + " (suffix)\n";
    } else {
      out += withoutLast(s) + (last ? oemCorner : oemTee) + oemHorizontal + " " +
             n.relativeDn.str();
      if (n.relativeDn.rdns.size() > 1) {
        out += " *";
        collectUndefined(n, undefined);
      }
      out += "\n";
    }
  }
  for (size_t i = 0; i < n.children.size(); ++i) {
    const LDIF_Entry &c = n.children[i];
    if (isRoot) {
      out += "\n" + OEM_TreeView(c, false, undefined, s);
      continue;
    }
    bool lastChild = i + 1 == n.children.size();
    out += OEM_TreeView(c, lastChild, undefined,
                        s + (lastChild ? std::string("     ") : std::string("    ") + oemVertical));
  }
  return out;
}
