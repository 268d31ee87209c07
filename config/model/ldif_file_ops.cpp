// ldif_file_ops.cpp - the operations on the loaded tree: search, add,
// modify with LDAP modification lists, erase, and the administrator check.
// None of them writes the file; the caller saves with flush.
#include "config/model/ldif_file.h"

#include "config/model/ldif_exception.h"
#include "config/model/password_codec.h"

#include <cstring>

// Works on the loaded tree: finds the node for a DN through root.find, reads or changes it, and
// reports failures in one form. The operations end in a catch-all that calls raiseWrapped, which
// throws again with the file name and, where none is set, the DN added, so that a system error too
// arrives as an LDIF_Exception. Values from modification lists pass through attributeOf, which
// refuses line breaks before they reach the tree. setAuthentication reads the administrator's DN
// and password through search and keeps its verdict in authentication.
void LDIF_File::raiseWrapped(const char *catchAll, const LDIF_DN &dn) const {
  try {
    // Throws the exception in flight again so that the handlers below can sort it by type; with
    // none in flight, a bare throw ends in std::terminate.
    throw;
  } catch (const LDIF_Exception &e) {
    LDIF_Exception w = LDIF_REWRAP(e);
    // A DN set nearer to the failure wins, such as the <root> that checkTopLevel fills in.
    if (w.entryDn.empty())
      w.entryDn = dn.str();
    w.cfgFile = fileName;
    throw w;
  } catch (...) {
    LDIF_Exception w = LDIF_RAISE(80, 1000, catchAll);
    w.entryDn = dn.str();
    w.cfgFile = fileName;
    throw w;
  }
}

LDIF_Search_Results LDIF_File::search(const LDIF_DN &base, LDIF_Search_Results::Scope scope,
                                      const LDIF_Filter &filter, const LDIF_AttrFilter &attrs,
                                      const bool namesOnly) const {
  try {
    LDIF_Search_Results results(scope, filter, attrs, namesOnly);
    // An empty base finds the root itself, whose relative DN is empty.
    const LDIF_Entry *found = root.find(base);
    if (!found)
      throw LDIF_RAISE(32, 32, "Base entry not found");
    results += *found;
    return results;
  } catch (...) {
    raiseWrapped("System error in LDIF_File::search()", base);
  }
  return LDIF_Search_Results(scope, filter, attrs, namesOnly); // not reached
}

namespace {

// Also used for binary values: it relies on mod_values and mod_bvalues sharing storage, as they do
// in the LDAP C API.
bool hasValues(const LDAPMod *m) { return m->mod_values && m->mod_values[0]; }

// A value is written on one line of the file: a line break in it would
// start a line of its own there (another attribute, another entry), so it
// is refused before anything changes. The report names the attribute only
// (the value may be a password).
const std::string &oneLine(const LDAPMod *m, const std::string &value) {
  if (value.find_first_of("\r\n") != std::string::npos) {
    LDIF_Exception e = LDIF_RAISE(21, 1005, "Value holds a line break");
    e.attrName = m->mod_type ? m->mod_type : "";
    throw e;
  }
  // This is the caller's own string, so a temporary passed in must be used up within the same
  // expression, as attributeOf does.
  return value;
}

// The values of one modification as an attribute of its name.
LDIF_Attribute attributeOf(aes_key_data *keyData, const LDAPMod *m) {
  LDIF_Attribute a(keyData, m->mod_type ? m->mod_type : "");
  if (!hasValues(m))
    return a;
  if (m->mod_op & LDAP_MOD_BVALUES) {
    for (berval **v = m->mod_bvalues; *v; ++v) {
      const char *data = (*v)->bv_val ? (*v)->bv_val : "";
      // The value ends at bv_len or at the first zero byte, whichever comes first: five bytes
      // holding ab, a zero and cd give ab. A null bv_val gives an empty value.
      size_t len = (*v)->bv_val ? strnlen(data, (*v)->bv_len) : 0;
      a += oneLine(m, std::string(data, len));
    }
  } else {
    for (char **v = m->mod_values; *v; ++v)
      a += oneLine(m, std::string(*v));
  }
  return a;
}

// Top-level attributes other than version and charset make a file the
// loader refuses; such updates are refused at once instead.
void checkTopLevel(const LDIF_DN &dn, const LDIF_Attribute &a) {
  if (dn.empty() && a.name != "version" && a.name != "charset") {
    LDIF_Exception e = LDIF_RAISE(65, 1007, "\"" + a.name + "\" attribute not allowed in <root> object");
    e.attrName = a.name;
    e.entryDn = "<root>";
    throw e;
  }
}

} // namespace

void LDIF_File::add(const LDIF_DN &dn, LDAPMod **mods) {
  try {
    LDIF_Entry entry(dn);
    // The entry is filled aside and joined to the tree only after the last modification, so a
    // refused value leaves the tree as it was. Null mods give an entry without attributes.
    for (LDAPMod **m = mods; m && *m; ++m) {
      if (!hasValues(*m))
        continue;
      LDIF_Attribute a = attributeOf(keyData, *m);
      checkTopLevel(dn, a);
      entry += a;
    }
    // With an empty DN this merges the attributes into the root, which is why checkTopLevel looks
    // at them first.
    root += entry;
  } catch (...) {
    raiseWrapped("System error in LDIF_File::add()", dn);
  }
}

void LDIF_File::modify(const LDIF_DN &dn, LDAPMod **mods) {
  // An empty list returns before the look-up, so a DN that does not exist is not reported then.
  if (!mods || !*mods)
    return;
  try {
    LDIF_Entry *entry = root.find(dn);
    if (!entry)
      throw LDIF_RAISE(32, 32, "Entry not found");
    // The order of the list matters, since each modification works on what the earlier ones left
    // in the entry.
    for (LDAPMod **m = mods; *m; ++m) {
      const LDAPMod *mod = *m;
      // The flag only tells how the values are passed; LDAP_MOD_DELETE with LDAP_MOD_BVALUES set
      // must reach the same case as LDAP_MOD_DELETE alone.
      int op = mod->mod_op & ~LDAP_MOD_BVALUES;
      cisString name = mod->mod_type ? mod->mod_type : "";
      auto &attrs = entry->attributes;
      switch (op) {
      case LDAP_MOD_ADD:
        if (hasValues(mod)) {
          LDIF_Attribute a = attributeOf(keyData, mod);
          checkTopLevel(dn, a);
          *entry += a;
        }
        break;
      case LDAP_MOD_DELETE: {
        auto it = attrs.find(name);
        if (it == attrs.attrs.end()) {
          LDIF_Exception e = LDIF_RAISE(16, 16, "Target attribute of MOD_DELETE not found");
          e.attrName = name;
          e.attrValue = !hasValues(mod)                   ? "<NULL>"
                        : (mod->mod_op & LDAP_MOD_BVALUES) ? "<binary>"
                                                           : mod->mod_values[0];
          throw e;
        }
        // Without values the request means the whole attribute.
        if (!hasValues(mod) || it->values.values.empty()) {
          attrs.attrs.erase(it);
          break;
        }
        LDIF_Attribute given = attributeOf(keyData, mod);
        for (const LDIF_Value &v : given.values.values) {
          it->values -= v.str();
          // An attribute does not stay behind without values: deleting a and b from an attribute
          // holding just these erases it after b. The erase invalidates it, so the loop must end
          // here.
          if (it->values.values.empty()) {
            attrs.attrs.erase(it);
            break;
          }
        }
        break;
      }
      case LDAP_MOD_REPLACE: {
        auto it = attrs.find(name);
        if (it != attrs.attrs.end()) {
          // A replace without values removes the attribute; if the attribute is missing too,
          // nothing happens, whereas LDAP_MOD_DELETE reports an error.
          if (!hasValues(mod)) {
            attrs.attrs.erase(it);
            break;
          }
          it->values.values.clear();
        }
        if (hasValues(mod)) {
          LDIF_Attribute a = attributeOf(keyData, mod);
          checkTopLevel(dn, a);
          *entry += a;
        }
        break;
      }
      default: {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Unknown mod_op: %u", static_cast<unsigned>(mod->mod_op));
        throw LDIF_RAISE(89, 1010, msg);
      }
      }
    }
  } catch (...) {
    raiseWrapped("System error in LDIF_File::modify()", dn);
  }
}

void LDIF_File::erase(const LDIF_DN &dn, bool subtree) {
  try {
    if (dn.empty())
      throw LDIF_RAISE(53, 53, "The top level of the configuration cannot be erased");
    LDIF_Entry *parent = nullptr;
    LDIF_DN ancestor = dn;
    // Drops the last RDN until an entry is found, because levels between may be missing from the
    // file. For cn=z,ou=y,o=x with only o=x present, ou=y,o=x fails, o=x becomes the parent and
    // rest is cn=z,ou=y.
    while (!parent && !ancestor.empty()) {
      ancestor.rdns.pop_back();
      if (!ancestor.empty())
        parent = root.find(ancestor);
    }
    if (!parent)
      parent = &root;
    LDIF_DN rest = dn;
    rest -= parent->fullDn;
    auto &kids = parent->children;
    auto it = kids.begin();
    while (it != kids.end() && it->relativeDn != rest)
      ++it;
    if (it == kids.end())
      throw LDIF_RAISE(32, 32, "Entry not found");
    if (!it->children.empty() && !subtree)
      throw LDIF_RAISE(66, 66, "Use CFG_OPT_DELETE_NON_LEAVES to enable subtree delete");
    // Destroys the entry with its whole subtree, as children are held by value. The parent's index
    // needs no care here: the changed count makes the next insertion build it again.
    kids.erase(it);
  } catch (...) {
    raiseWrapped("System error in LDIF_File::erase()", dn);
  }
}

LDIF_File::Authentication LDIF_File::setAuthentication(const char *dn, const char *password,
                                                       int method) {
  const LDIF_DN config(cisString("cn=Configuration"));
  try {
    // Reset first, so that a failed or throwing attempt does not keep the level of an earlier one.
    authentication = notAuthenticated;
    if (method == 0) {
      authentication = anonymous;
    } else if (method == 128) {
      // Both pointers null count as anonymous; a single null or an empty string matches neither
      // branch and stays notAuthenticated.
      if (!dn && !password) {
        authentication = anonymous;
      } else if (dn && password && *dn && *password) {
        LDIF_AttrFilter attrs;
        attrs.insert("orv-slapdAdminDN");
        attrs.insert("orv-slapdAdminPW");
        LDIF_Search_Results r = search(config, LDIF_Search_Results::base, LDIF_Filter(), attrs);
        if (r.entries.empty())
          return authentication;
        // as, both iterators and stored below all refer into r, which must therefore live until
        // the password is compared.
        const LDIF_Attributes &as = r.entries.front().attributes;
        auto adn = as.find("orv-slapdAdminDN");
        auto apw = as.find("orv-slapdAdminPW");
        // A missing or empty attribute is a plain refusal, while a missing configuration entry
        // makes search throw.
        if (adn == as.attrs.end() || apw == as.attrs.end() || adn->values.values.empty() ||
            apw->values.values.empty())
          return authentication;
        // The given DN as a value of the DN attribute, compared by its syntax.
        LDIF_Values given(adn->name, keyData);
        given += std::string(dn);
        // Only the first value of the DN attribute counts.
        if (adn->values.values.front().compare(given.values.front()) != 0)
          return authentication;
        // Reached only once the DN has matched, so an overlong password with a wrong DN is just
        // refused. 1024 bytes pass, 1025 throw; the report names the attribute without the
        // password.
        if (std::strlen(password) > 1024) {
          LDIF_Exception e = LDIF_RAISE(21, 1018, "Value is too long.");
          e.attrName = apw->name;
          e.attrType = apw->values.attrType;
          throw e;
        }
        const std::string &stored = apw->values.values.front().text;
        ldif_pw::ClearText clear;
        // A stored value beginning with > gets the tag in front before decoding, so >x is passed
        // as {iMASK}>x; other values go in unchanged.
        std::string form = !stored.empty() && stored[0] == '>' ? "{iMASK}" + stored : stored;
        // Decoding must succeed and yield a text, which is then compared byte by byte, so case
        // counts.
        if (ldif_pw::decode(form, keyData, clear) && clear.get() &&
            std::strcmp(clear.get(), password) == 0)
          authentication = administrator;
      }
    }
    return authentication;
  } catch (...) {
    raiseWrapped("System error in LDIF_File::setAuthentication()", config);
  }
  return authentication;
}
