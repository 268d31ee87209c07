// One parsed entry into its rows: the entry table (the text in the row up
// to 24004 bytes, else in a large-object file of its own), one descendant
// row per ancestor and one for itself, the ACL-source row when ACL
// processing is off, and the rows of every value.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/search/include/entry_reads.h"

namespace {

const int kTextInRow = 24004;
const int kTrunc = 240;
const char kOpAttrsControl[] = "1.3.6.1.4.1.32473.1.10.19";

// The next whitespace-delimited token of the -t file into buf (at most
// max characters); 0, 1 at the end of the file, 2 for a longer token (it
// is consumed whole, nothing past buf is written).
int readToken(FILE* fp, char* buf, int max) {
  int c;
  do c = fgetc(fp);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  if (c == EOF) {
    buf[0] = 0;
    return 1;
  }
  int n = 0;
  bool tooLong = false;
  for (; c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r'; c = fgetc(fp)) {
    if (n < max)
      buf[n++] = static_cast<char>(c);
    else
      tooLong = true;
  }
  buf[n] = 0;
  return tooLong ? 2 : 0;
}

struct Owned {
  char* p = nullptr;
  bool own = false;
  ~Owned() {
    if (own) free(p);
  }
};

}  // namespace

int mi_read_token(FILE* fp, char* buf, int max) { return readToken(fp, buf, max); }

int parse_entry(_Backend* be, bulk_info* b, entry* e, LDAPControl** controls) {
  if (!be || !b || !e || !e->e_ndn) return 80;
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 80;
  const char* ndn = e->e_ndn;
  const bool write = b->schema_check != 2;

  // The entry's own node and its parent's. The parent DN is found once: it
  // is null for a suffix (the first pass let no other top entry through).
  char* parentDn = nullptr;
  if (int rc = dn_get_parent_norm(be, ndn, &parentDn, 0)) return rc;
  std::unique_ptr<char, decltype(&free)> parentHold(parentDn, &free);
  pdn2eid* own = get_pdn2eid_info(b, ndn);
  pdn2eid* parentNode = own ? own->parent : (parentDn ? get_pdn2eid_info(b, parentDn) : nullptr);
  b->entry_node = own;
  b->parent_node = parentNode;

  // An entry below one of the database may be there itself: a second row
  // with its DN must not be loaded, whatever the schema-check mode.
  if (b->schema_check != 0 || (parentNode && parentNode->status == PDN_IN_DB)) {
    uint32_t eid = 0;
    if (int rc = dn_cache_dn2id(b->req, ndn, &eid, ri->connections)) return rc;
    if (eid != static_cast<uint32_t>(-1)) {
      PrintMessage(6, 2, 58, ndn);
      return 68;
    }
  }
  if (own && own->status == PDN_IN_DB) {
    PrintMessage(6, 2, 58, ndn);
    return 68;
  }
  if ((own && own->status == PDN_PARSED) || mi_dups_parsed(b, ndn)) {
    PrintMessage(6, 2, 59, ndn);
    return 68;
  }
  unsigned long peid = 0;
  if (int rc = get_parent_eid(be, b, ndn, parentNode, &peid)) return rc;
  if (peid == static_cast<unsigned long>(-1)) peid = 0;

  const long eid = ri->next_eid++;
  char stamp[27];
  JIS_TIME(stamp);
  e->e_id = static_cast<unsigned>(eid);

  // The entry text, with its password values in their stored form (the
  // store reads them from there), without the member values.
  int textLen = 0;
  char* text = entry2str_wo_members(e, &textLen, 0);
  if (!text) return 90;
  std::string textHold(text, static_cast<size_t>(textLen));
  free(text);
  const bool hasB64 = textHold.find("::") != std::string::npos;
  const bool hasDelim = textHold.find(chrdel[0]) != std::string::npos;
  std::string rowText = textHold;
  if (hasDelim) {
    char* copy = nullptr;
    int rc = add_escape(textHold.c_str(), &copy);
    if (rc) return rc == 90 ? 90 : rc;
    if (copy) {
      rowText = copy;
      free(copy);
    }
  }
  const int escape = hasDelim || hasB64;

  if (write && mi_open_slot(b, &b->entry_fp, "ldap_entry")) {
    MI_ERROR("open_load_data_file of ldap_entry failed.\n");
    return 1;
  }

  // The DN in the database code page and its first 240 bytes on a
  // character boundary.
  Owned dbdn;
  int dblen = 0, allocated = 0;
  if (int rc = utf8toDB(ndn, static_cast<int>(strlen(ndn)) + 1, &dbdn.p, &dblen, &allocated)) return rc;
  dbdn.own = allocated != 0;
  std::string dnFull(dbdn.p, static_cast<size_t>(dblen > 0 ? dblen - 1 : 0));
  int cut = 0;
  const int cap = static_cast<int>(dnFull.size()) < kTrunc ? static_cast<int>(dnFull.size()) : kTrunc;
  while (cut < static_cast<int>(dnFull.size())) {
    int n = char_len(dnFull.data() + cut);
    if (n < 0) return 2;
    if (n == 0 || cut + n > cap) break;
    cut += n;
  }
  std::string dnTrunc = dnFull.substr(0, static_cast<size_t>(cut));

  // Operational attributes: given as plain attributes, or by the control.
  op_attrs& given = b->opattrs;
  const bool plain = given.creator || given.modifier || given.create_time || given.modify_time;
  std::string creator = given.creator ? given.creator : "";
  std::string modifier = given.modifier ? given.modifier : "";
  std::string created = given.create_time ? given.create_time : "";
  std::string modified = given.modify_time ? given.modify_time : "";
  bool hasCreator = given.creator, hasModifier = given.modifier, hasCreated = given.create_time,
       hasModified = given.modify_time;
  if (plain && b->op_at_in_fp) {
    cleanOpAtts(&given);
    PrintMessage(6, 1, 155, ndn);
    return 65;
  }
  if (b->op_at_in_fp) {
    int t = readToken(b->op_at_in_fp, stamp, 26);
    if (t == 2) {
      MI_ERROR("parse_entry: time stamp of %s longer than 26 characters\n", ndn);
      return 21;
    }
  }
  for (LDAPControl** c = controls; c && *c; ++c) {
    if (!(*c)->ldctl_oid || strcmp((*c)->ldctl_oid, kOpAttrsControl) != 0) continue;
    if (b->op_at_in_fp) {
      PrintMessage(6, 1, 156, ndn);
      return 65;
    }
    if (plain) {
      cleanOpAtts(&given);
      PrintMessage(6, 1, 157, ndn);
      return 65;
    }
    Operation scratch;
    scratch.initialize();
    int rc = setOpAttribsInOperationFromControls(&scratch, *c);
    if (rc) {
      scratch.cleanUp();
      return rc;
    }
    auto take = [](const char* v, std::string& out, bool& has) {
      if (v) {
        out = v;
        has = true;
      }
    };
    take(scratch.o_creators_name, creator, hasCreator);
    take(scratch.o_modifiers_name, modifier, hasModifier);
    struct Stamp {
      const char* src;
      std::string* out;
      bool* has;
    } stamps[] = {{scratch.o_create_timestamp, &created, &hasCreated},
                  {scratch.o_modify_timestamp, &modified, &hasModified}};
    for (const Stamp& st : stamps) {
      if (!st.src) continue;
      char* dashed = addDashesToTimeFormat(st.src);
      if (dashed) {
        *st.out = dashed;
        *st.has = true;
        free(dashed);
      }
    }
    scratch.cleanUp();
  }
  const char* admin = be->be_root_dn ? be->be_root_dn : "";
  if (!hasCreated) created = stamp;
  if (!hasModified) modified = stamp;
  if (!hasCreator) creator = admin;
  if (!hasModifier) modifier = admin;

  if (write) {
    if (b->op_at_out_fp && fprintf(b->op_at_out_fp, "%s\n", created.c_str()) < 1) {
      PrintMessage(6, 1, 7, b->op_at_out_name ? b->op_at_out_name : "");
      if (plain) cleanOpAtts(&given);
      return 82;
    }
    MiRow& row = mi_row().clear();
    row.num(eid).put(',').num(peid).put(',').quoted(dnTrunc, hasDelim).put(',').quoted(dnFull, hasDelim).put(',');
    row.quoted(creator, false).put(',').quoted(modifier, false).put(',').quoted(modified, false).put(',');
    row.quoted(created, false).put(',');
    int w;
    if (textLen <= kTextInRow) {
      w = row.quoted(rowText, false).put(",,").num(textLen).put('\n').write(b->entry_fp);
    } else {
      char blob[32];
      snprintf(blob, sizeof blob, "%ld.blob", eid);
      FILE* lob = open_load_data_file(blob, b);
      if (!lob) return 1;
      int lw = fprintf(lob, "%s\n", textHold.c_str());
      fclose(lob);
      if (int rc = mi_row_written(b, lw)) return rc;
      w = row.put(',').quoted(blob, strlen(blob), false).put(',').num(textLen).put('\n').write(b->entry_fp);
    }
    if (int rc = mi_row_written(b, w)) {
      if (plain) cleanOpAtts(&given);
      return rc;
    }
    if (mi_open_slot(b, &b->desc_fp, "ldap_desc")) {
      if (plain) cleanOpAtts(&given);
      return 1;
    }
  }
  if (plain) cleanOpAtts(&given);

  // Descendant rows: every ancestor in the tree, then the entry itself.
  if (parentDn) {
    pdn2eid* p = parentNode;
    b->parent_node = p;
    if (!p) {
      MI_ERROR("Ancestor of %s not found.\n", ndn);
      return 1;
    }
    for (; p; p = p->parent) {
      if (p->status == PDN_NOT_YET) {
        MI_ERROR("Parent of %s is out of order.\n", ndn);
        return 1;
      }
      if ((p->status == PDN_IN_DB || p->status == PDN_PARSED) && write && b->desc_fp)
        if (int rc = mi_row_written(b, mi_row().clear().num(eid).put(',').num(p->eid).put('\n').write(b->desc_fp)))
          return rc;
    }
  }
  if (write && b->desc_fp)
    if (int rc = mi_row_written(b, mi_row().clear().num(eid).put(',').num(eid).put('\n').write(b->desc_fp))) return rc;

  if (write && b->process_acl != 1) {
    if (mi_open_slot(b, &b->aclsrc_fp, "aclsrc")) return 1;
    if (int rc = mi_row_written(b, fprintf(b->aclsrc_fp, "%ld,%ld,%ld\n", eid, -1L, -1L))) return rc;
  }

  FILE* last = nullptr;
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    asyntaxinfo* info = a->a_info;
    if (!info) {
      MI_ERROR("DN: %s.  No such attribute: %s.\n", ndn, a->a_type);
      return 32;
    }
    FILE* fp = nullptr;
    if (write) {
      fp = open_attr_file(info, b);
      if (!fp) return 1;
    }
    if (bulk_print_values(fp, a, info, eid, b, escape, ndn)) return 1;
    last = fp;
  }
  // A failed write of the entry's rows shows on the stream at once; the
  // rows themselves go out with the buffer (a flush per entry cost a
  // write call each), and closing the files before the load checks the
  // rest.
  if (write && last && ferror(last)) {
    PrintMessage(6, 1, 7, "ldapimport directory");
    return 82;
  }
  if (own) {
    own->eid = static_cast<unsigned long>(eid);
    own->status = PDN_PARSED;
  }
  if (int grc = mi_group_written(b, e, eid)) return grc;
  mi_dups_mark(b, ndn);
  return 0;
}
