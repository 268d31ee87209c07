// The member-add pass (-G): an input of "dn" lines of existing groups and
// their new member and uniquemember values. Every value goes at once to
// the load file of its type as a row of the group's identifier, so a group
// of any size is read in constant memory; each group's entry row is
// rewritten (the administrator as its modifier) and committed as its
// record ends. The load script then appends the rows to the two tables.
//
// A counted error stops no reading until the error limit, but once one
// is counted no further entry row is rewritten and nothing is loaded.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/tables.h"
#include "store/search/include/entry_reads.h"
#include "store/update/include/entry_rewrite.h"

namespace {

struct Record {
  entry* e = nullptr;
  long members = 0, uniquemembers = 0;
  void release(bulk_info* b) {
    if (e) entry_free(e);
    e = nullptr;
    members = uniquemembers = 0;
    b->member_merged = b->uniquemember_merged = 0;
  }
};

void flushOut(bulk_info* b) {
  if (b->out_fp) fflush(b->out_fp);
}

void printCounts(bulk_info* b, const Record& r) {
  if (r.members) {
    PrintMessage(6, 2, 62, r.members, r.e->e_dn);
    flushOut(b);
  }
  if (r.uniquemembers) {
    PrintMessage(6, 2, 63, r.uniquemembers, r.e->e_dn);
    flushOut(b);
  }
}

// The group's row rewritten from the entry, modified by the administrator
// now, and committed.
int rewriteRow(bulk_info* b, entry* e) {
  Operation* op = b->req ? b->req->op : nullptr;
  rdbminfo* ri = rdbm_info(b->be);
  if (!op || !ri || !b->req->hdbc_entry) return 80;
  free(op->o_dn);
  op->o_dn = strdup(b->be->be_root_dn ? b->be->be_root_dn : "");
  // What an earlier group's rewrite set is not this one's.
  free(op->o_modifiers_name);
  free(op->o_modify_timestamp);
  op->o_modifiers_name = op->o_modify_timestamp = nullptr;
  if (!op->o_dn) mi_no_memory();
  if (int rc = setOpAttribsInOperation(op, 0x66)) return rc;
  if (int rc = UpdateEntryTables(b->req, e)) return rc;
  int rc = DBXTransact(ri->henv, b->req->hdbc_entry->hdbc, SQL_COMMIT);
  return dbx_ok(rc) ? 0 : dbx_to_ldap(rc);
}

// The end of a record: the group checked against the schema, its counts
// reported and its row rewritten while no error is counted. The record's
// own failing result, or 0.
int endRecord(bulk_info* b, Record& r, int line, bool last) {
  int rc = 0;
  if (r.e && r.e->e_dn) {
    rc = ldcf_api_schema_check(r.e, nullptr, 1);
    if (rc) PrintMessage(6, 2, 46, r.e->e_dn, line, rc);
    if (!last) {
      if (b->report_chunk > 0 && b->nattempt % b->report_chunk == 0) {
        if (b->schema_check == 1 || b->schema_check == 2) PrintMessage(6, 1, 5, b->nschema_ok, b->nattempt);
        if (b->schema_check != 2) PrintMessage(6, 1, 4, b->nsuccess, b->nattempt);
        flushOut(b);
      }
      printCounts(b, r);
    }
    if (rc == 0 && b->nerror == 0 && b->schema_check != 2) {
      if (last) printCounts(b, r);
      ++b->nsuccess;
      rc = rewriteRow(b, r.e);
    }
  }
  r.release(b);
  return rc;
}

bool memberType(const asyntaxinfo* info) {
  return info->asi_wellknown == ATTR_WK_MEMBER || info->asi_wellknown == ATTR_WK_UNIQUEMEMBER;
}

// Reads the input; the result that ended the reading, or 0.
int readMembers(bulk_info* b, int splitFlag) {
  PrintMessage(6, 2, 61);
  mi_header_start();
  char buffer[4096] = "";
  char* lineBuffer = buffer;
  int line = 0, readError = 0, rc = 0;
  Record r;
  bool stopped = false;  // the reading ended with a result: the record is only released
  while (rc == 0 && b->nerror < b->max_errors) {
    char* text = mi_getline(b, &line, &readError, &lineBuffer);
    if (!text) {
      if (readError) {
        rc = 90;
        stopped = true;
      }
      break;
    }
    if (text[0] == '#') continue;
    if (text[0] == 0) {
      rc = endRecord(b, r, line, false);
      continue;
    }
    char *type = nullptr, *value = nullptr;
    int vlen = 0, isUrl = 0, isB64 = 0;
    const int s = str_parse_line_v_or_bv(text, &type, &value, &vlen, splitFlag, &isUrl, &isB64);
    if (s == -2) continue;
    if (s < 0) {
      PrintMessage(6, 1, 132, line);
      ++b->nerror;
      continue;
    }
    if (mi_in_header()) {
      bool consumed = false;
      mi_header_line(type, value, false, 0, &consumed);
      if (consumed) continue;
    }
    if (is_DBCS) chrdel[0] = '?';
    if (strcasecmp(type, "dn") == 0) {
      if (r.e) {
        // A second DN: the record is neither checked nor rewritten.
        PrintMessage(6, 2, 46, r.e->e_dn ? r.e->e_dn : "?", line, rc);
        free(r.e->e_dn);
        free(r.e->e_ndn);
        r.e->e_dn = r.e->e_ndn = nullptr;
        ++b->nerror;
        continue;
      }
      if (charset && !isB64 && mi_to_utf8(line, &value, &vlen) != 0) {
        PrintMessage(6, 1, 133, line);
        ++b->nerror;
        continue;
      }
      const std::string dnText(value ? value : "", static_cast<size_t>(vlen > 0 ? vlen : 0));
      ldap_escDN* d = dn_normalize_esc(dnText.c_str());
      if (!d) mi_no_memory();
      ++b->nattempt;
      if (d->errcode) {
        PrintMessage(6, 2, 51, dnText.c_str(), line);
        rc = d->errcode;
        free_ldap_escDN(&d);
        stopped = true;
        break;
      }
      entry* e = nullptr;
      const int frc = dn_cache_dn2entry(b->req, d->ndn ? d->ndn : "", nullptr, &e, 1, nullptr);
      free_ldap_escDN(&d);
      if (frc || !e) {
        PrintMessage(6, 2, 64, dnText.c_str(), line);
        ++b->nerror;
        if (e) entry_free(e);
        rc = frc ? frc : 32;
        stopped = true;
        break;
      }
      attr_delete(e, "orv-entryUUID", 0);
      r.e = e;
      continue;
    }
    if (!r.e) {
      PrintMessage(6, 1, 134, type, line);
      ++b->nerror;
      continue;
    }
    const char* semi = strchr(type, ';');
    const std::string base = semi ? std::string(type, static_cast<size_t>(semi - type)) : std::string(type);
    asyntaxinfo* info = attr_get_info(base.c_str());
    if (!info) {
      PrintMessage(6, 2, 65, type, line);
      ++b->nerror;
      continue;
    }
    if (!memberType(info)) {
      PrintMessage(6, 2, 66, type, line);
      ++b->nerror;
      continue;
    }
    if (charset && !isB64 && mi_to_utf8(line, &value, &vlen) != 0) {
      PrintMessage(6, 1, 135, line);
      ++b->nerror;
      continue;
    }
    const char* dn = r.e->e_dn ? r.e->e_dn : "?";
    char tags[256] = "";
    if (int trc = parse_language_tags_with_buffer(type, tags, sizeof tags)) {
      PrintMessage(6, 1, 137, type, dn, line);
      ++b->nerror;
      rc = trc;
      stopped = true;
      break;
    }
    if (tags[0]) {
      PrintMessage(6, 1, 136, type, dn, line);
      ++b->nerror;
      continue;
    }
    FILE* fp = nullptr;
    if (b->schema_check != 2 && !(fp = open_attr_file(info, b))) {
      PrintMessage(6, 1, 138, type);
      ++b->nerror;
      continue;
    }
    berval bv{static_cast<ber_len_t>(vlen), value};
    berval* vals[] = {&bv, nullptr};
    if (int mrc = bulk_print_members(fp, type, vals, info, static_cast<long>(r.e->e_id), b)) {
      PrintMessage(6, 1, 116, line);
      ++b->nerror;
      rc = mrc;
      stopped = true;
      break;
    }
    const bool member = info->asi_wellknown == ATTR_WK_MEMBER;
    // One value of each type in the entry is what the schema check needs.
    unsigned char& merged = member ? b->member_merged : b->uniquemember_merged;
    if (!merged) {
      if (attr_merge(r.e, type, vals, 1, 1, info) != 0) mi_no_memory();
      merged = 1;
    }
    long& count = member ? r.members : r.uniquemembers;
    ++count;
    if (b->report_chunk > 0 && count % b->report_chunk == 0) {
      if (member)
        PrintMessage(6, 2, 62, count, dn);
      else
        PrintMessage(6, 2, 63, count, dn);
      flushOut(b);
    }
  }
  if (stopped)
    r.release(b);
  else if (rc == 0)
    rc = endRecord(b, r, line, true);
  else
    r.release(b);
  return rc;
}

}  // namespace

int do_member_add(bulk_info* b, int splitFlag) {
  const mode_t old = umask(022);
  struct Mask {
    mode_t m;
    ~Mask() { umask(m); }
  } restore{old};
  if (!b) return 1;
  int rc = 0;
  if (b->action != 2) {
    rc = readMembers(b, splitFlag);
    time_elapsed(107, b->nattempt);
    if (b->schema_check == 1 || b->schema_check == 2) PrintMessage(6, 2, 5, b->nschema_ok, b->nattempt);
    if (b->schema_check != 2) PrintMessage(6, 2, 4, b->nsuccess, b->nattempt);
    if (int crc = close_handles(b)) {
      PrintMessage(6, 1, 140);
      if (!rc) rc = crc;
    }
    if (rc) return rc;
    if (b->nerror) {
      PrintMessage(6, 1, 141, b->nerror);
      return -1;
    }
    if (b->schema_check == 2 || b->nsuccess == 0) return 0;
  }
  if (b->nerror) {
    PrintMessage(6, 1, 141, b->nerror);
    return -1;
  }
  if (b->schema_check == 2) return 0;
  // After a parse, or for the restart of a failed load; a load-only run
  // after a parse-only one runs the script that run wrote.
  if (b->action != 2 || b->status == MI_LOAD_FAILED) {
    if (int src = create_load_member_tables_script(b->be, b)) return src;
    const std::string script = std::string(b->import_dir) + b->script_name;
    if (chmod(script.c_str(), 0770) != 0) return errno ? errno : 1;
    if (b->action == 1) {
      if (int src = stream_out_status_file(b, MI_PARSE_ONLY, true)) {
        PrintMessage(6, 1, 142);
        return src;
      }
      return 0;
    }
  }
  if ((rc = do_load(b)) != 0) return rc;
  if (b->nattempt)
    time_elapsed(104, b->nattempt);
  else
    time_elapsed(105, 0);
  if (status_file_found(b) && unlink(b->status_file) != 0) return 80;
  return b->constraints_rc;
}
