// The text of ACL and owner values: classification of the restricted
// attributes, the parsers and the canonical writer.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl.h"
#include "store/core/include/rdbm_debug.h"
#include "support/include/catmsg.h"

namespace {

// One restricted attribute: builtin is compared with the schema record's asi_wellknown, name is
// compared without regard to case, and type joins the family (ACL or owner) with the attribute's
// own bit.
struct AclAttrKind {
  const char* name;
  int builtin;
  int type;
};
const AclAttrKind kAclAttrs[] = {
    {"ACLENTRY", -16, ACLTYPE_ACL | ACLTYPE_ACLENTRY},
    {"ORV-FILTERACLENTRY", -5, ACLTYPE_ACL | ACLTYPE_FILTER},
    {"ORV-EFFECTIVEACL", -18, ACLTYPE_ACL | ACLTYPE_EFFECTIVE},
    {"ORV-FILTERACLINHERIT", -4, ACLTYPE_ACL | ACLTYPE_INHERIT},
    {"ACLPROPAGATE", -2, ACLTYPE_ACL | ACLTYPE_ACLPROP},
    {"ACLSOURCE", -9, ACLTYPE_ACL | ACLTYPE_ACLSRC},
    {"ENTRYOWNER", -17, ACLTYPE_OWNER | ACLTYPE_OWNERENTRY},
    {"OWNERPROPAGATE", -3, ACLTYPE_OWNER | ACLTYPE_OWNERPROP},
    {"OWNERSOURCE", -10, ACLTYPE_OWNER | ACLTYPE_OWNSRC},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

bool onlyBlanks(const char* p) {
  while (p && *p) {
    if (!blank(*p)) return false;
    ++p;
  }
  return true;
}

// Normalises dn into *ndn (allocated). 0, 90, or the normaliser's code.
int normalizeDn(const char* dn, char** ndn) {
  ldap_escDN* d = dn_normalize_esc(dn);
  if (!d) return 90;
  int rc = d->errcode;
  if (rc == 0) {
    *ndn = strdup(d->ndn ? d->ndn : "");
    if (!*ndn) rc = 90;
  }
  free_ldap_escDN(&d);
  return rc;
}

// Reads the subject type and DN at the start of copy: type, normalised DN
// (allocated) and the text after the DN. The parser's codes.
int readSubject(char* copy, int* type, char** ndn, char** rest, bool owner) {
  // copy is cut up in place, so *rest points into it and lasts only as long as copy does, while
  // *ndn is a separate allocation that the caller frees.
  char *tok = nullptr, *after = nullptr;
  getNextValue(copy, &tok, &after);
  if (!tok || !*tok) return ACL_SYNTAX_ERROR;
  if (ParseDnType(tok, type) != 0) {
    PrintMessage(2, 2, 13, tok);
    return ACL_UNKNOWN_TYPE;
  }
  char* dn = nullptr;
  *rest = nullptr;
  if (owner) {
    // A plain owner DN is everything after the first ":"; a quoted one
    // may be followed by blanks and one ":" only.
    char* p = after;
    while (p && blank(*p)) ++p;
    // Without quotes a colon belongs to the owner DN: access-id:cn=a:b gives cn=a:b, where
    // getDnValue would stop at cn=a.
    if (p && *p == '"') {
      char* tail = nullptr;
      if (getDnValue(p, &dn, &tail) != 0) return ACL_SYNTAX_ERROR;
      if (tail && !onlyBlanks(tail)) return ACL_SYNTAX_ERROR;
    } else {
      dn = p;
    }
  } else if (getDnValue(after, &dn, rest) != 0) {
    return ACL_SYNTAX_ERROR;
  }
  if (!dn || !*dn) return ACL_SYNTAX_ERROR;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "dn in aclentry is [%s]\n", dn);
  int rc = normalizeDn(dn, ndn);
  if (rc) return rc;
  // Checked on the normalised form, since the special names are compared as whole strings. After a
  // refusal *ndn is freed and cleared, so the caller's own free at its common exit finds null.
  if (CheckDNValue(*ndn, *type) != 0) {
    free(*ndn);
    *ndn = nullptr;
    return 89;
  }
  return 0;
}

// Appends the class permissions of src to dst's list, keeping their order.
int copyPerms(permstruct** dst, const permstruct* src) {
  permstruct** tail = dst;
  while (*tail) tail = &(*tail)->next;
  for (; src; src = src->next) {
    permstruct* p = static_cast<permstruct*>(malloc(sizeof(permstruct)));
    if (!p) return 90;
    *p = *src;
    p->next = nullptr;
    *tail = p;
    tail = &p->next;
  }
  return 0;
}

// ACL_CLASS_NONE only marks a subject that has no permission, so a list made up of such subjects
// counts as empty.
bool holdsPermission(const aclstruct* list) {
  for (; list; list = list->next)
    for (const permstruct* p = list->perms; p; p = p->next)
      if (p->attrclass != ACL_CLASS_NONE) return true;
  return false;
}

// Applies the class permissions that follow the subject to scratch.
int applyClasses(aclstruct* scratch, char* rest, int mode, bool* removed) {
  // Reads groups of class:perms, class:grant:perms or class:deny:perms. From
  // normal:rsc:sensitive:deny:w it takes rsc as granted on normal, then w as denied on sensitive.
  // A failure may leave scratch half changed; ParseAclEntry then throws it away.
  char *cls = nullptr, *next = nullptr;
  bool first = true;
  getNextValue(rest, &cls, &next);
  while (cls && *cls) {
    int attrclass = 0;
    asyntaxinfo* info = nullptr;
    if (ParseAttributeClass(cls, &attrclass, &info) != 0) {
      PrintMessage(2, 2, 14, cls);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "invalid acl attribute class:[%s]\n", cls);
      return ACL_SYNTAX_ERROR;
    }
    if (!next) {
      if (first) return ACL_SYNTAX_ERROR;  // a class without its permission part
      return 0;                            // a trailing class is ignored
    }
    char* tok = nullptr;
    // next serves as input and output at once: getNextValue takes the buffer by value, so clearing
    // the output first does not lose it.
    getNextValue(next, &tok, &next);
    bool deny = false;
    if (tok && (strcasecmp(tok, "grant") == 0 || strcasecmp(tok, "deny") == 0)) {
      deny = strcasecmp(tok, "deny") == 0;
      tok = nullptr;
      if (next) getNextValue(next, &tok, &next);
    }
    int bits = 0;
    if (ParsePerms(tok, &bits) != 0) return ACL_SYNTAX_ERROR;
    // info is set whenever the class is ACL_CLASS_ATTR. The schema's first name is used, so a
    // value given by an alias lands under the same name.
    char* attrname = attrclass == ACL_CLASS_ATTR ? info->asi_names[0] : nullptr;
    permstruct* perm = nullptr;
    int rc = 0;
    if (mode == ACL_MODE_ADD_ENTRY || mode == ACL_MODE_ADD || mode == ACL_MODE_REPLACE) {
      rc = AddClassPerm(scratch, attrclass, deny ? 0 : bits, deny ? bits : 0, attrname, &perm);
    } else if (mode == ACL_MODE_DELETE_VALUES) {
      rc = RemoveClassPerm(scratch, attrclass, deny ? 0 : bits, deny ? bits : 0, attrname, &perm);
      *removed = true;
    }
    if (rc) return rc;
    // One call passes bits on one side only, so the conflict CheckPerms looks for can come only
    // from bits the class already held in scratch, such as w granted earlier and denied now.
    if (perm && (rc = CheckPerms(perm, info)) != 0) return rc;
    first = false;
    cls = nullptr;
    getNextValue(next, &cls, &next);
    // An empty class ends the list only if nothing but blanks follows: normal:r: is accepted,
    // normal:r::w is refused because w has no class.
    if (cls && !*cls && next && !onlyBlanks(next)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Null acl class with dangling perms:[%s]\n", next);
      return ACL_SYNTAX_ERROR;
    }
  }
  return 0;
}

const char* className(unsigned c) {
  switch (c) {
    case ACL_CLASS_NORMAL: return "normal";
    case ACL_CLASS_SENSITIVE: return "sensitive";
    case ACL_CLASS_CRITICAL: return "critical";
    case ACL_CLASS_RESTRICTED: return "restricted";
    case ACL_CLASS_SYSTEM: return "system";
    case ACL_CLASS_OBJECT: return "object";
    default: return nullptr;
  }
}

// Position i in kLetters stands for bit 1 << i, so the order must follow the ACL_PERM_ values. 13
// is 1 + 4 + 8 and gives rsc.
void letters(std::string& s, int bits) {
  static const char kLetters[] = "rwscad";
  for (int i = 0; i < 6; ++i)
    if (bits & (1 << i)) s += kLetters[i];
}

// *buf (malloc'ed, may be null) with text appended; 90 when memory runs out.
int append(char** buf, const std::string& text) {
  size_t old = *buf ? strlen(*buf) : 0;
  // *buf is replaced only after success; when realloc fails the old block is still valid and
  // remains the caller's to free.
  char* n = static_cast<char*>(realloc(*buf, old + text.size() + 1));
  if (!n) return 90;
  memcpy(n + old, text.c_str(), text.size() + 1);
  *buf = n;
  return 0;
}

}  // namespace

// The built-in number wins over names; failing that, the schema's canonical name replaces the
// given one, so an alias is recognised too. -1 means that the attribute is not a restricted one.
int AttrToAclType(const char* name, const asyntaxinfo* info) {
  if (info) {
    for (const AclAttrKind& k : kAclAttrs)
      if (info->asi_wellknown == k.builtin) return k.type;
    // The host's records carry no built-in number for these attributes:
    // their canonical name decides.
    if (info->asi_names && info->asi_names[0]) name = info->asi_names[0];
  }
  if (!name) return -1;
  for (const AclAttrKind& k : kAclAttrs)
    if (strcasecmp(name, k.name) == 0) return k.type;
  return -1;
}

// Cuts buf at the first colon and trims blanks around the token. A null token means there was no
// text at all, an empty one that nothing but blanks stood before the colon or the end. rest is
// null when there was no colon; otherwise it keeps its leading blanks.
void getNextValue(char* buf, char** token, char** rest) {
  *token = nullptr;
  *rest = nullptr;
  if (!buf || !*buf) return;
  char* colon = strchr(buf, ':');
  if (colon) {
    *colon = '\0';
    *rest = colon + 1;
  }
  while (blank(*buf)) ++buf;
  char* end = buf + strlen(buf);
  while (end > buf && blank(end[-1])) *--end = '\0';
  *token = buf;
}

// Cuts p in place, so *dn and *rest point into the caller's buffer. Quotes let a DN hold colons:
// "cn=a\"b:c":normal:r gives the DN cn=a"b:c and the rest normal:r, while without quotes the first
// colon ends the DN.
int getDnValue(char* p, char** dn, char** rest) {
  *dn = nullptr;
  *rest = nullptr;
  if (!p) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "NULL Dn value recieved \n");
    return ACL_SYNTAX_ERROR;
  }
  char* q = p;
  while (blank(*q)) ++q;
  if (*q != '"') {
    char* colon = strchr(p, ':');
    if (colon) {
      *colon = '\0';
      *rest = colon + 1;
    }
    *dn = p;
    return 0;
  }
  // Quoted: unescape in place up to the closing quote.
  char* out = ++q;
  *dn = out;
  for (;;) {
    if (!*q) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "open quote not completed in getDnValue()\n");
      return ACL_SYNTAX_ERROR;
    }
    // The character after a backslash is taken as it is, so an escaped quote does not end the DN.
    // out never gets ahead of q, which is what allows writing into the buffer being read.
    if (*q == '\\') {
      if (!q[1]) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "escape char not completed in getDnValue()\n");
        return ACL_SYNTAX_ERROR;
      }
      *out++ = q[1];
      q += 2;
      continue;
    }
    if (*q == '"') break;
    *out++ = *q++;
  }
  char* after = q + 1;
  *out = '\0';
  while (blank(*after)) ++after;
  // After the closing quote only blanks and then a colon or the end are allowed; "cn=a"x is an
  // error.
  if (*after == ':') {
    *rest = after + 1;
  } else if (*after) {
    return ACL_SYNTAX_ERROR;
  }
  return 0;
}

int ParseDnType(const char* token, int* type) {
  if (!token) return -1;
  if (strcasecmp(token, "access-id") == 0) *type = ACL_DNTYPE_ACCESSID;
  else if (strcasecmp(token, "group") == 0) *type = ACL_DNTYPE_GROUP;
  else if (strcasecmp(token, "role") == 0) *type = ACL_DNTYPE_ROLE;
  else return -1;
  return 0;
}

// normdn must be normalised already, as the comparison ignores nothing but case. The first two
// names are refused as an access-id, ACL_DN_THIS as a group or role.
int CheckDNValue(const char* normdn, int type) {
  if (!normdn) return 89;
  if (type == ACL_DNTYPE_ACCESSID &&
      (strcasecmp(normdn, ACL_DN_AUTHENTICATED) == 0 || strcasecmp(normdn, ACL_DN_ANYBODY) == 0))
    return 89;
  if ((type == ACL_DNTYPE_GROUP || type == ACL_DNTYPE_ROLE) && strcasecmp(normdn, ACL_DN_THIS) == 0) return 89;
  return 0;
}

// Letters are case-sensitive, unlike class names and subject types. No text gives 0 bits and
// success. After a bad letter *bits still holds those read before it, so it must not be used on
// failure.
int ParsePerms(const char* token, int* bits) {
  *bits = 0;
  for (const char* p = token; p && *p; ++p) {
    switch (*p) {
      case 'r': *bits |= ACL_PERM_R; break;
      case 'w': *bits |= ACL_PERM_W; break;
      case 's': *bits |= ACL_PERM_S; break;
      case 'c': *bits |= ACL_PERM_C; break;
      case 'a': *bits |= ACL_PERM_A; break;
      case 'd': *bits |= ACL_PERM_D; break;
      case ' ':
      case '\t': break;
      default:
        PrintMessage(2, 2, 73, p);
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "%c is not a valid permission \n", *p);
        return ACL_SYNTAX_ERROR;
    }
  }
  return 0;
}

// The conflict test comes first, applies to every class and has its own code, 80. The rest depends
// on the class: object takes only a and d, the attribute classes only r, w, s and c.
int CheckPerms(const permstruct* perm, const asyntaxinfo* info) {
  if (!perm) return 0;
  if (perm->grant & perm->deny) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "CheckPerms() found conflicting permissions\n");
    return 80;
  }
  int bits = perm->grant | perm->deny;
  if (perm->attrclass == ACL_CLASS_OBJECT) {
    static const struct { int bit; const char* name; } kAttrBits[] = {{ACL_PERM_R, "r"}, {ACL_PERM_W, "w"}, {ACL_PERM_S, "s"}, {ACL_PERM_C, "c"}};
    for (auto& b : kAttrBits)
      if (bits & b.bit) {
        PrintMessage(2, 2, 12, b.name);
        return ACL_SYNTAX_ERROR;
      }
    return 0;
  }
  if (perm->attrclass == ACL_CLASS_NONE) return 0;
  if (bits & (ACL_PERM_A | ACL_PERM_D)) {
    PrintMessage(2, 2, 73, (bits & ACL_PERM_A) ? "a" : "d");
    return ACL_SYNTAX_ERROR;
  }
  // Write is refused for the system class and also for a single attribute whose schema class is
  // system, so naming it with at. follows the same rule.
  bool system = perm->attrclass == ACL_CLASS_SYSTEM ||
                (perm->attrclass == ACL_CLASS_ATTR && info && info->asi_access_class == ACL_CLASS_SYSTEM);
  if (system && (bits & ACL_PERM_W)) {
    PrintMessage(2, 2, 73, "w");
    return ACL_SYNTAX_ERROR;
  }
  return 0;
}

int ParseAttributeClass(const char* text, int* attrclass, asyntaxinfo** attribute) {
  static const struct { const char* name; int code; } kClasses[] = {
      {"normal", ACL_CLASS_NORMAL}, {"critical", ACL_CLASS_CRITICAL}, {"sensitive", ACL_CLASS_SENSITIVE},
      {"system", ACL_CLASS_SYSTEM}, {"restricted", ACL_CLASS_RESTRICTED}, {"object", ACL_CLASS_OBJECT}};
  if (attribute) *attribute = nullptr;
  if (!text) return -1;
  for (auto& c : kClasses)
    if (strcasecmp(text, c.name) == 0) {
      *attrclass = c.code;
      return 0;
    }
  // The 4 demands at least one character after the prefix. A name that the schema lookup does not
  // resolve counts as an unknown class.
  if (strlen(text) >= 4 && strncasecmp(text, "at.", 3) == 0) {
    asyntaxinfo* info = ldcf_api_attr_get_info(text + 3, 0);
    if (info && info->asi_names && info->asi_names[0]) {
      *attrclass = ACL_CLASS_ATTR;
      if (attribute) *attribute = info;
      return 0;
    }
  }
  return -1;
}

// Applies one value to *out in three stages: read subject and filter, work out the new permissions
// in scratch, then commit. *out may already hold the subject from an earlier value of the same
// modification. existing only tells whether the ACL in force counts; the list itself is taken from
// ari.
int ParseAclEntry(char* value, unsigned typebits, aclstruct** out, int mode, aclstruct* existing, int* emptied,
                  accessrequestinfo* ari) {
  if (!out) return 89;
  if (!value || !*value) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "NULL Acl value recieved \n");
    if (mode == ACL_MODE_REPLACE) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Replacing acls with null\n");
      aclstruct* s = nullptr;
      FindAclEntry(*out, "", ACL_DNTYPE_ACCESSID, "", &s);
      if (!s) {
        // A new subject goes to the head of the list, so *out is the one just added; the commit
        // below counts on the same.
        if (AddAclEntry(out, "", ACL_DNTYPE_ACCESSID, "")) return 90;
        s = *out;
      }
      return EraseClassPerms(s);
    }
    return 0;
  }
  if (emptied) *emptied = 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Parsing Entry  %s  \n", value);
  char* copy = strdup(value);
  if (!copy) return 90;
  int type = 0;
  char *ndn = nullptr, *rest = nullptr, *aclfilter = nullptr;
  int rc = readSubject(copy, &type, &ndn, &rest, false);
  if (rc == 0 && (typebits & ACLTYPE_FILTER)) {
    char* tok = nullptr;
    getNextValue(rest, &tok, &rest);
    // The filter is parsed only to check it. aclfilter keeps the text, which lies in copy, so copy
    // must outlive its last use.
    filter* f = tok && *tok == '(' ? slapi_str2filter(tok) : nullptr;
    if (!f) rc = ACL_SYNTAX_ERROR;
    filter_free(f);
    aclfilter = tok;
  }
  aclstruct** inforce = ari && ari->aclinfo && existing ? &ari->aclinfo->acls : nullptr;
  aclstruct *mine = nullptr, *held = nullptr;
  aclstruct scratch{};
  bool removed = false;
  if (rc == 0) {
    // Work on a copy of the subject as it will stand, so that a refused
    // value leaves both lists as they were.
    FindAclEntry(*out, ndn, type, aclfilter, &mine);
    // A replacement ignores the ACL in force and builds only on earlier values.
    if (mode != ACL_MODE_REPLACE && inforce) FindAclEntry(*inforce, ndn, type, aclfilter, &held);
    // A removal needs the subject in force or named by an earlier value of
    // the same modification.
    if (mode == ACL_MODE_DELETE_VALUES && !held && !mine) rc = 16;
    if (rc == 0 && mine) rc = copyPerms(&scratch.perms, mine->perms);
    for (permstruct* p = held ? held->perms : nullptr; p && rc == 0; p = p->next)
      rc = AddClassPerm(&scratch, p->attrclass, p->grant, p->deny, p->attrname, nullptr);
  }
  if (rc == 0) {
    char* cls = nullptr;
    char* after = nullptr;
    // getNextValue writes into its buffer, so the look ahead runs on a copy and applyClasses still
    // gets rest whole.
    char* probe = rest ? strdup(rest) : nullptr;
    if (rest && !probe) rc = 90;
    getNextValue(probe, &cls, &after);
    bool noClass = !cls || !*cls;
    if (noClass && after && !onlyBlanks(after)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Null acl class with dangling perms:[%s]\n", after);
      rc = ACL_SYNTAX_ERROR;
    }
    free(probe);
    if (rc == 0 && noClass) {
      // Only a subject is named. ACL_MODE_ADD marks it with ACL_CLASS_NONE only if it is new, so a
      // known subject keeps its permissions as they are; ACL_MODE_ADD_ENTRY adds the mark in
      // either case.
      bool created = !mine && !held;
      switch (mode) {
        case ACL_MODE_REPLACE:
          RDBM_DEBUG(RDBM_LEVEL_TRACE, "No perms for user [%s]\n", ndn);
          rc = EraseClassPerms(&scratch);
          break;
        case ACL_MODE_ADD:
          if (created) rc = AddClassPerm(&scratch, ACL_CLASS_NONE, 0, 0, nullptr, nullptr);
          break;
        case ACL_MODE_ADD_ENTRY: rc = AddClassPerm(&scratch, ACL_CLASS_NONE, 0, 0, nullptr, nullptr); break;
        case ACL_MODE_DELETE_VALUES:
          rc = RemoveClassPerm(&scratch, ACL_CLASS_NONE, 0, 0, nullptr, nullptr);
          removed = true;
          break;
        default: rc = 21;
      }
    } else if (rc == 0) {
      rc = applyClasses(&scratch, rest, mode, &removed);
    }
  }
  if (rc == 0) {
    // Commit: the subject moves out of the ACL in force into out and takes
    // the permissions worked out.
    if (!mine) {
      rc = AddAclEntry(out, ndn, type, held ? held->filter : aclfilter);
      if (rc == 0) mine = *out;
    }
    if (rc == 0) {
      FreeClassPerms(mine->perms);
      mine->perms = scratch.perms;
      // mine owns the permissions now; without this the free at the common exit would release them
      // while mine still points to them.
      scratch.perms = nullptr;
      if (held) {
        aclstruct* gone = nullptr;
        FindandRemoveAclEntry(inforce, ndn, type, aclfilter, &gone);
        FreeAclStruct(gone);
      }
      // Has to come after the subject has left the ACL in force, or that list would still count
      // it. The result is 1 only if a removal took place, *out has no permission left and no
      // subject remains in force.
      if (removed && emptied) *emptied = !holdsPermission(*out) && (!inforce || !*inforce) ? 1 : 0;
    }
  }
  FreeClassPerms(scratch.perms);
  free(ndn);
  free(copy);
  return rc;
}

int ParseEntryOwner(char* value, aclstruct** out) {
  if (!value || !*value) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "NULL Owner value recieved \n");
    return 0;
  }
  if (!out) return 89;
  char* copy = strdup(value);
  if (!copy) return 90;
  int type = 0;
  char *ndn = nullptr, *rest = nullptr;
  int rc = readSubject(copy, &type, &ndn, &rest, true);
  if (rc == 0) rc = AddAclEntry(out, ndn, type, nullptr);
  free(ndn);
  free(copy);
  return rc;
}

// Sums up which attributes a modification touches and how. It also rewrites operations: a delete
// that names entry values becomes ACL_MODE_DELETE_VALUES, so it must run before code that acts on
// m->op. On -1 the sums cover only the attributes before the refused one.
int GetTypes(attrstruct* mods, int* all, int* added, int* deleted, int* modified) {
  *all = *added = *deleted = *modified = 0;
  for (attrstruct* m = mods; m; m = m->next) {
    int t = AttrToAclType(m->name, m->attrinfo);
    if (t == -1) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "The Attribute type %s is not a restricted attr\n", m->name);
      return -1;
    }
    *all |= t;
    bool hasValue = m->value && *m->value;
    // For the other attributes a delete counts as removing the whole attribute, whether or not it
    // names a value.
    bool entryValues = (t & (ACLTYPE_FILTER | ACLTYPE_ACLENTRY | ACLTYPE_OWNERENTRY)) != 0;
    switch (m->op) {
      case ACL_MODE_ADD_ENTRY:
      case ACL_MODE_ADD: *added |= t; break;
      case ACL_MODE_DELETE:
        if (entryValues && hasValue) {
          m->op = ACL_MODE_DELETE_VALUES;
          *modified |= t;
        } else {
          *deleted |= t;
        }
        break;
      case ACL_MODE_DELETE_VALUES: *modified |= t; break;
      case ACL_MODE_REPLACE: (hasValue ? *modified : *deleted) |= t; break;
      default: break;
    }
  }
  return 0;
}

int GetSubjectVal(char** out, const char* dn, int dntype) {
  std::string s = dntype == ACL_DNTYPE_GROUP ? "group:" : dntype == ACL_DNTYPE_ROLE ? "role:" : "access-id:";
  // Quotes are written only when the DN holds a colon, which would otherwise end it for
  // getDnValue: cn=a:b becomes access-id:"cn=a:b". Backslashes and quotes are escaped only inside
  // the quotes, where the parser undoes it.
  if (dn && strchr(dn, ':')) {
    s += '"';
    for (const char* p = dn; *p; ++p) {
      if (*p == '\\' || *p == '"') s += '\\';
      s += *p;
    }
    s += '"';
  } else if (dn) {
    s += dn;
  }
  *out = strdup(s.c_str());
  return *out ? 0 : 90;
}

int GetFilterVal(char** buf, const char* filter) {
  if (!filter) return 1;
  return append(buf, std::string(":") + filter);
}

// Writes grants and denials as separate groups: normal with r, s and c granted and w denied gives
// :normal:rsc:normal:deny:w. The text is built aside, so an unknown class (80) leaves *buf as it
// was.
int GetClassPerms(char** buf, const permstruct* perms) {
  std::string s;
  for (const permstruct* p = perms; p; p = p->next) {
    if (p->attrclass == ACL_CLASS_NONE) continue;
    std::string name;
    if (p->attrclass == ACL_CLASS_ATTR) {
      name = std::string("at.") + (p->attrname ? p->attrname : "");
    } else if (const char* n = className(p->attrclass)) {
      name = n;
    } else {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "bad attrClass %d in GetClassPerms()\n", static_cast<int>(p->attrclass));
      return 80;
    }
    // A class with no bits on either side is still written, with nothing after its second colon,
    // so that it is not lost.
    if (p->grant || !p->deny) {
      s += ":" + name + ":";
      letters(s, p->grant);
    }
    if (p->deny) {
      s += ":" + name + ":deny:";
      letters(s, p->deny);
    }
  }
  return append(buf, s);
}

namespace {

// A new attribute node shaped like `like` holding text (taken over).
int addValueNode(attrstruct** out, const attrstruct* like, char* text) {
  // text is freed whatever the outcome, so this relies on AddAttribute keeping its own copy, and
  // callers must not touch text afterwards.
  int rc = AddAttribute(out, like ? like->name : "aclEntry", text, like ? like->op : 0,
                        like ? like->attrclass : 0, like ? like->attrinfo : nullptr, 0);
  free(text);
  return rc;
}

}  // namespace

// Writes one value node per subject, in the order in which ParseAclEntry reads the parts. *out is
// set only when all values were built; after a failure it is null and the partial list is freed.
int GetCompleteAclVal(aclstruct* list, attrstruct** out, const attrstruct* like, int typebits) {
  *out = nullptr;
  attrstruct* built = nullptr;
  int rc = 0;
  // An empty list is shown as a single value that names the group without permissions.
  if (!list) rc = addValueNode(&built, like, strdup("group:CN=ANYBODY"));
  for (aclstruct* s = list; s && rc == 0; s = s->next) {
    char* text = nullptr;
    rc = GetSubjectVal(&text, s->dn, static_cast<int>(s->dntype));
    if (rc == 0 && (typebits & ACLTYPE_FILTER)) rc = GetFilterVal(&text, s->filter);
    if (rc == 0) rc = GetClassPerms(&text, s->perms);
    if (rc == 0) {
      rc = addValueNode(&built, like, text);
    } else {
      free(text);
    }
  }
  if (rc) {
    FreeAttrStruct(built);
    return rc;
  }
  *out = built;
  return 0;
}

int GetCompleteOwnerValue(const ownerinfostruct* info, attrstruct** out, const attrstruct* like,
                          const char* admindn) {
  *out = nullptr;
  attrstruct* built = nullptr;
  int rc = 0;
  const ownerdnstruct* owners = info ? info->owners : nullptr;
  // Without owner rows admindn stands in as the one owner, written as an access-id.
  if (!owners) {
    char* text = nullptr;
    rc = GetSubjectVal(&text, admindn ? admindn : "", ACL_DNTYPE_ACCESSID);
    if (rc == 0) rc = addValueNode(&built, like, text);
  }
  for (const ownerdnstruct* o = owners; o && rc == 0; o = o->next) {
    char* text = nullptr;
    rc = GetSubjectVal(&text, o->dn, static_cast<int>(o->dntype));
    if (rc == 0) rc = addValueNode(&built, like, text);
  }
  if (rc) {
    FreeAttrStruct(built);
    return rc;
  }
  *out = built;
  return 0;
}
