// The Korn-shell script that runs the load utility over the load files of
// a run: one section per table with rows (entry table, system tables,
// attribute tables), with restart sections for the tables of a failed
// load. Every name and path the script holds is checked to be a plain
// name or a metacharacter-free absolute path; the database password never
// enters it (the connect command reads it from the environment the runner
// gives the script alone).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "ossupport/include/osfiles.h"
#include "platform/host/include/ldcf_api.h"
#include "store/core/include/tables.h"

char g_nonrec_str[15] = " ";
char indexing_mode[32] = "";

namespace {

const char kStatusTmp[] = "massimport_status.tmp";
const char kRcFile[] = "qx7load.RC";

// The tables load in this many sessions at once, each its own back end
// and database connection: a table's load is mostly the server's work.
const size_t kLanes = 8;

// The sections of the script being written: each a shell function,
// with the bytes of its load file.
struct Written {
  std::string fn;
  long long bytes;
};
std::vector<Written>& written() {
  static std::vector<Written> w;
  return w;
}

// A section's function begins; its load file's bytes weigh it.
void openSection(FILE* fp, bulk_info* b, const char* file) {
  struct stat st{};
  const std::string path = std::string(b->import_dir) + file;
  const long long bytes = stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  written().push_back({"mi_load_" + std::to_string(written().size() + 1), bytes});
  fprintf(fp, "\n%s () {", written().back().fn.c_str());
}

void closeSection(FILE* fp) { fputs("}\n", fp); }

const char kStepCheck[] = "RC=$?  \n if [[ $RC -ne 0 ]] \n then  \n    errorexit1\n fi    \n\n";

void loadCheck(FILE* fp) {
  fputs("RC=$?  \n if [[ $RC -ne 0 ]] \n then  \n    errorexit\n fi    \n", fp);
  fprintf(fp, "echo $ATTR $LOAD_SUCCEEDED>> %s\n\n", kStatusTmp);
}

// The delimiter as it stands inside the double-quoted load statement.
std::string delimiterText() { return chrdel[0] == '"' ? "\\\"" : std::string(1, chrdel[0]); }

// The restart count text of a section, "" when it cannot be read; *twice
// when the load must first be restarted at its build phase.
// Whether the latest load of a section (its restart's, else its first)
// finished: the last phase message of its messages file is the end of the
// build phase. The
// table is then loaded in full; only its result line had not been written
// when the run was stopped.
bool loadFinished(bulk_info* b, const char* section) {
  const std::string base = std::string(b->load_dir) + "ldapimport/" + section;
  std::string path = base + ".restart.msgs";
  if (!doesFileExist(path.c_str())) path = base + ".msgs";
  FILE* fp = fopen(path.c_str(), "r");
  if (!fp) return false;
  char line[4096];
  std::string last;
  // The last phase message counts: the load's counts follow it.
  while (fgets(line, sizeof line, fp))
    if (strncmp(line, "SQL3500W", 8) == 0 || strncmp(line, "SQL3515W", 8) == 0) last = line;
  fclose(fp);
  return last.rfind("SQL3515W", 0) == 0 && last.find("\"BUILD\"") != std::string::npos;
}

std::string restartText(bulk_info* b, const char* section, bool* twice) {
  long count = 0;
  *twice = false;
  // A restart of the build phase of a load that has none pending does
  // nothing and succeeds.
  if (loadFinished(b, section)) return "B";
  switch (get_restartcount(b, section, &count)) {
    case MI_RS_LOAD_BEGUN:
      return std::to_string(count);
    case MI_RS_BUILD_BEGUN:
      return "B";
    case MI_RS_DELETE_BEGUN:
      return "D";
    case MI_RS_POINT_PENDING:
      *twice = true;
      return std::to_string(count);
    case -1:
      // No messages file: the load never began, it starts from its first
      // record. A file that ends on a finished phase cannot be restarted.
      if (!doesFileExist((std::string(b->load_dir) + "ldapimport/" + section + ".msgs").c_str())) return "0";
      return "";
    default:
      return "";
  }
}

enum class Kind { Entry, System, Attr };

// The load statement of a section; restart "" gives the insert form.
std::string statement(bulk_info* b, Kind kind, const char* section, const char* table, const char* restart) {
  const std::string d = delimiterText();
  char buf[4096];
  const char* dir = b->import_dir;
  if (kind == Kind::Entry) {
    if (!restart)
      snprintf(buf, sizeof buf,
               "load from %sldap_entry of del lobs from \\\"%s\\\" modified by DELPRIORITYCHAR FASTPARSE lobsinfile "
               "chardel%s savecount %ld warningcount 1 messages ldap_entry.msgs insert into  %s %s %s",
               dir, dir, d.c_str(), 100000L, table, g_nonrec_str, indexing_mode);
    else
      snprintf(buf, sizeof buf,
               "load from %sldap_entry of del lobs from \\\"%s\\\" modified by DELPRIORITYCHAR FASTPARSE lobsinfile "
               "chardel%s restartcount %s warningcount 1 messages ldap_entry.restart.msgs restart into  %s %s",
               dir, dir, d.c_str(), restart, table, indexing_mode);
  } else if (kind == Kind::System) {
    if (!restart)
      snprintf(buf, sizeof buf,
               "load from %s%s of del modified by DELPRIORITYCHAR FASTPARSE chardel%s  savecount %ld warningcount 1 "
               "messages %s.msgs %s into  %s %s %s",
               dir, section, d.c_str(), 500000L, section,
               // The descendant file holds the whole table: its load
               // replaces the rows (a restart goes on without emptying).
               strcmp(section, "ldap_grp_desc") == 0 ? "replace" : "insert", table, g_nonrec_str, indexing_mode);
    else
      snprintf(buf, sizeof buf,
               "load from %s%s of del modified by DELPRIORITYCHAR FASTPARSE chardel%s  restartcount %s warningcount 1 "
               "messages %s.restart.msgs restart into  %s %s",
               dir, section, d.c_str(), restart, section, table, indexing_mode);
  } else {
    if (!restart)
      snprintf(buf, sizeof buf,
               "load from %s%s of del modified by DELPRIORITYCHAR FASTPARSE chardel%s savecount %ld warningcount 1 "
               "messages %s.msgs insert into %s %s %s",
               dir, section, d.c_str(), 500000L, section, table, g_nonrec_str, indexing_mode);
    else
      snprintf(buf, sizeof buf,
               "load from %s%s of del modified by DELPRIORITYCHAR FASTPARSE chardel%s  restartcount %s warningcount 1 "
               "messages %s.restart.msgs restart into %s %s",
               dir, section, d.c_str(), restart, section, table, indexing_mode);
  }
  return std::string("qx7 \"") + buf + "\"\n";
}

// One section; 1 when its restart point cannot be read or a name is not
// plain.
int section(bulk_info* b, FILE* fp, Kind kind, const char* name, const char* table, int status) {
  if (!mi_plain_name(name) || !mi_plain_table(table)) {
    MI_ERROR("Error - load script: %s (%s) is not a plain name\n", name ? name : "", table ? table : "");
    return 1;
  }
  fprintf(fp, "\nATTR=%s\n", name);
  if (status == LOAD_WRITTEN) {
    fprintf(fp, "MSG=%s.msgs\n", name);
    fputs(statement(b, kind, name, table, nullptr).c_str(), fp);
  } else if (status == LOAD_RESTART && strcmp(name, "ldap_grp_desc") == 0) {
    // The descendant file holds the whole table and its load replaces the
    // rows: loaded again from its start it gives the same table.
    fprintf(fp, "MSG=%s.msgs\n", name);
    fputs(statement(b, kind, name, table, nullptr).c_str(), fp);
  } else if (status == LOAD_RESTART) {
    bool twice = false;
    const std::string restart = restartText(b, name, &twice);
    if (restart.empty()) {
      MI_ERROR("Error - load script: the restart point of %s cannot be read\n", name);
      return 1;
    }
    fprintf(fp, "MSG=%s.restart.msgs\n", name);
    if (twice) {
      fputs(statement(b, kind, name, table, "B").c_str(), fp);
      loadCheck(fp);
    }
    fputs(statement(b, kind, name, table, restart.c_str()).c_str(), fp);
  }
  loadCheck(fp);
  return 0;
}

}  // namespace

bool mi_plain_name(const char* s) {
  if (!s || !*s || strlen(s) > 128) return false;
  for (const char* p = s; *p; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          (p != s && c == '-')))
      return false;
  }
  return true;
}

bool mi_plain_table(const char* t) {
  if (!t) return false;
  const char* dot = strchr(t, '.');
  if (!dot) return mi_plain_name(t);
  std::string schema(t, static_cast<size_t>(dot - t));
  return mi_plain_name(schema.c_str()) && mi_plain_name(dot + 1);
}

bool mi_plain_path(const char* s) {
  if (!s || s[0] != '/' || strlen(s) >= 512) return false;
  for (const char* p = s; *p; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/' ||
          c == '.' || c == '-' || c == '+' || c == ','))
      return false;
  }
  return true;
}

int write_sys_table_script(bulk_info* b, FILE* fp, const char* name, const char*, const char* table, int status) {
  if (!b || !fp) return 80;
  if (status == LOAD_NONE) return 0;
  openSection(fp, b, name);
  const int rc = section(b, fp, Kind::System, name, table, status);
  closeSection(fp);
  return rc;
}

int load_attr_file(FILE* fp, asyntaxinfo* info, bulk_info* b) {
  const int status = mi_status(info);
  if (status == LOAD_NONE) return 0;
  rdbminfo* ri = rdbm_info(b->be);
  if (b->status != MI_LOAD_FAILED && ri) {
    backendAttrStruct* state = find_backendAttrStruct(info, ri->dbname);
    if (!state || state->table_state != 1) {
      if (int rc = create_attr_table(info, ri, b->hdbc, SQL_COMMIT)) {
        PrintMessage(6, 1, 60, info->asi_names[0]);
        return rc;
      }
    }
  }
  return section(b, fp, Kind::Attr, info->asi_names[0], info->asi_table_name, status);
}

int load_attr(asyntaxinfo* info, void* arg) {
  auto* b = static_cast<bulk_info*>(arg);
  if (!b || !b->unique_attrs || !info || !b->be || !rdbm_info(b->be)) return 89;
  if (mi_status(info) == LOAD_NONE) return 0;
  if (!info->asi_names || !info->asi_names[0]) return 89;
  const std::string path = std::string(b->import_dir) + b->script_name;
  FILE* fp = fopen(path.c_str(), "a");
  if (!fp) {
    MI_ERROR("Error - load_attr: fopen failed at %s\n", path.c_str());
    MI_ERROR("fopen on %s failed.\n", path.c_str());
    return 80;
  }
  // A type unique in the database loses its constraint for its load only.
  const bool unique = unique_attr_listed(b->unique_attrs->db, info->asi_names[0]);
  openSection(fp, b, info->asi_names[0]);
  int rc = unique ? dropUnqiueConstraint(fp, info) : 0;
  if (rc == 0) rc = load_attr_file(fp, info, b);
  if (rc == 0 && unique) rc = estUniqueConstraint(fp, info, rdbm_info(b->be), b);
  closeSection(fp);
  if (fclose(fp) != 0 && rc == 0) rc = 1;
  return rc;
}

namespace {

// The store's names the script holds, checked; the database instance, or
// null when a name is not plain.
const char* checkedInstance(bulk_info* b, rdbminfo* ri, const char* who) {
  // A store configured without its database instance is served by the
  // current one, as the store itself takes it.
  const char* dbinstance = ri->dbinstance && *ri->dbinstance ? ri->dbinstance : getenv("QX7INSTANCE");
  if (!mi_plain_name(ri->dbname) || !mi_plain_name(ri->dbuserid) || !mi_plain_name(dbinstance) ||
      !mi_plain_path(b->import_dir) || !strchr("\"%&'()*,./:;<>?|", chrdel[0]) || !chrdel[0]) {
    MI_ERROR("Error - %s: a name of the store or the import directory is not plain\n", who);
    return nullptr;
  }
  return dbinstance;
}

// The script file made anew, open for update; null after the trace lines.
FILE* newScript(bulk_info* b, const std::string& path, const char* who) {
  if (!createFile(path.c_str(), b->instance, nullptr, 0770)) {
    MI_ERROR("Error - %s: createFile failed.\n", who);
    return nullptr;
  }
  FILE* fp = fopen(path.c_str(), "r+");
  if (!fp) {
    MI_ERROR("fopen failed at %s\n", path.c_str());
    MI_ERROR("fopen on %s failed.\n", path.c_str());
    return nullptr;
  }
  // Anything of an earlier script of that name goes.
  if (ftruncate(fileno(fp), 0) != 0) {
    fclose(fp);
    return nullptr;
  }
  return fp;
}

FILE* appendScript(const std::string& path) {
  FILE* fp = fopen(path.c_str(), "a");
  if (!fp) {
    MI_ERROR("fopen failed at %s\n", path.c_str());
    MI_ERROR("fopen on %s failed.\n", path.c_str());
  }
  return fp;
}

// The connect block of a session; tracing stays off while the connect
// command runs.
void writeConnect(FILE* fp, rdbminfo* ri) {
  fputs("set +o xtrace\n", fp);
  fprintf(fp, "qx7 connect to %s user %s passwordenv MASSIMPORT_DB_PASSWORD\n", ri->dbname, ri->dbuserid);
  fputs("RC=$?  \n", fp);
  fputs("set -o xtrace\n", fp);
  fputs(kStepCheck + strlen("RC=$?  \n"), fp);
}

// The header and the connect block. The failure path adds a unique
// constraint that a drop block took away and no add block gave back yet.
void writeHead(FILE* fp, rdbminfo* ri, const char* dbinstance, const char* shell) {
  written().clear();
  fprintf(fp, "#!%s\n", shell);
  fputs("set -o xtrace\n", fp);
  fprintf(fp, "PATH=$PATH:~%s/qxhome/bin\n", dbinstance);
  fprintf(fp, "export QX7INSTANCE=%s\n", dbinstance);
  fprintf(fp,
          "errorexit () {\n  echo $ATTR $LOAD_FAILED >> %s\n  cat \"$MSG\" >> qx7load.log\n  echo "
          "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!! >> qx7load.log\n"
          "  if [[ -n $UA_READD ]]\n  then\n    qx7 \"$UA_READD\" || echo \"$UA_ATTR\" >> addUniqueAttrs.log\n  fi\n"
          "  qx7 terminate\n  echo $RC > %s\n  exit $RC\n\n}\n",
          kStatusTmp, kRcFile);
  fprintf(fp, "errorexit1 () {\n  qx7 terminate\n  echo $RC > %s\n  exit $RC\n\n}\n", kRcFile);
  fputs("RC=0\n", fp);
  fputs("UA_READD=\n", fp);
  fprintf(fp, "LOAD_FAILED=%d\nLOAD_SUCCEEDED=%d\n", LOAD_RESTART, LOAD_DONE);
  fprintf(fp, "rm -f %s\n", kStatusTmp);
  fprintf(fp, "rm -f %s\n", kRcFile);
  writeConnect(fp, ri);
}

// The sections run: the largest first, each to the lane with the fewest
// bytes so far; a lane is a subshell with a session of its own, and
// stops at its first failed load (its later tables stay to be loaded, as
// the failed one is to be restarted). The script goes on only when every
// lane succeeded.
void writeLanes(FILE* fp, rdbminfo* ri) {
  std::vector<Written> order = written();
  if (order.empty()) return;
  std::stable_sort(order.begin(), order.end(), [](const Written& a, const Written& b) { return a.bytes > b.bytes; });
  const size_t lanes = std::min(kLanes, order.size());
  std::vector<std::vector<std::string>> fns(lanes);
  std::vector<long long> weight(lanes, 0);
  for (const Written& w : order) {
    const size_t at = static_cast<size_t>(std::min_element(weight.begin(), weight.end()) - weight.begin());
    fns[at].push_back(w.fn);
    weight[at] += w.bytes + 1;
  }
  for (size_t i = 0; i < lanes; ++i) {
    fputs("\n(\n", fp);
    writeConnect(fp, ri);
    for (const std::string& fn : fns[i]) fprintf(fp, "%s\n", fn.c_str());
    fputs("qx7 commit\n", fp);
    fputs(kStepCheck, fp);
    fputs("qx7 terminate\n", fp);
    fputs("exit 0\n", fp);
    fprintf(fp, ") &\nLANE%zu=$!\n", i + 1);
  }
  fputs("LANES_RC=0\n", fp);
  for (size_t i = 0; i < lanes; ++i) fprintf(fp, "wait $LANE%zu || LANES_RC=$?\n", i + 1);
  fputs("RC=$LANES_RC\n", fp);
  fputs(" if [[ $RC -ne 0 ]] \n then  \n    errorexit1\n fi    \n\n", fp);
}

void writeTail(FILE* fp) {
  fputs("qx7 commit\n", fp);
  fputs(kStepCheck, fp);
  fputs("qx7 terminate\n", fp);
  fputs(kStepCheck, fp);
  fprintf(fp, "echo $RC > %s\n", kRcFile);
  fputs("exit 0\n\n", fp);
}

}  // namespace

int create_load_tables_script(_Backend* be, bulk_info* b) {
  if (!be || !b) return 80;
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 80;
  const char* dbinstance = checkedInstance(b, ri, "create_load_tables_script");
  if (!dbinstance) return 1;
  const std::string path = std::string(b->import_dir) + b->script_name;
  FILE* fp = newScript(b, path, "create_load_tables_script");
  if (!fp) return 1;
  writeHead(fp, ri, dbinstance, "/bin/ksh");
  openSection(fp, b, "ldap_entry");
  int rc = section(b, fp, Kind::Entry, "ldap_entry", ri->sys_tables[RDBM_SYS_ENTRY], b->entry_status);
  closeSection(fp);
  struct Sys {
    const char* name;
    const char* upper;
    int slot;
    int status;
    bool when;
  } const sys[] = {
      {"ldap_desc", "LDAP_DESC", RDBM_SYS_DESC, b->desc_status, true},
      {"ldap_grp_desc", "LDAP_GRP_DESC", RDBM_SYS_GRP_DESC, b->grp_desc_status, true},
      {"aclsrc", "SRC", RDBM_SYS_SRC, b->aclsrc_status, true},
      {"aclperm", "ACLPERM", RDBM_SYS_ACLPERM, b->aclperm_status, true},
      {"aclprop", "ACLPROP", RDBM_SYS_ACLPROP, b->aclprop_status, true},
      {"aclinherit", "ACLINHERIT", RDBM_SYS_ACLINHERIT, b->aclinherit_status, true},
      {"entryowner", "ENTRYOWNER", RDBM_SYS_ENTRYOWNER, b->entryowner_status, true},
      {"ownerprop", "OWNERPROP", RDBM_SYS_OWNERPROP, b->ownerprop_status, true},
  };
  for (const Sys& s : sys) {
    if (rc) break;
    if (s.when) rc = write_sys_table_script(b, fp, s.name, s.upper, ri->sys_tables[s.slot], s.status);
  }
  if (fclose(fp) != 0 && rc == 0) rc = 1;
  if (rc) return rc;
  if (ldcf_api_attrtype_apply(load_attr, b) != 0) {
    MI_ERROR("ldcf_api_attrtype_apply failed at creating %s\n", path.c_str());
    return 1;
  }
  if (!(fp = appendScript(path))) return 1;
  writeLanes(fp, ri);
  // The types the input makes unique get their constraints after every
  // load; a failing block still leaves a whole script.
  rc = estUniqueConstraints(fp, b->unique_attrs ? b->unique_attrs->input : nullptr, ri, b);
  writeTail(fp);
  if (fclose(fp) != 0 && rc == 0) rc = 1;
  return rc;
}

int create_load_member_tables_script(_Backend* be, bulk_info* b) {
  rdbminfo* ri = be && b ? rdbm_info(be) : nullptr;
  if (!ri) return 1;
  const char* dbinstance = checkedInstance(b, ri, "create_load_member_tables_script");
  if (!dbinstance) return 1;
  const std::string path = std::string(b->import_dir) + b->script_name;
  FILE* fp = newScript(b, path, "create_load_member_tables_script");
  if (!fp) return 1;
  writeHead(fp, ri, dbinstance, "/usr/bin/ksh");
  if (fclose(fp) != 0) return 1;
  b->be = be;
  for (const char* type : {"member", "uniquemember"}) {
    asyntaxinfo* info = attr_get_info(type);
    if (!info || load_attr(info, b) != 0) {
      MI_ERROR("load_attr failed at creating %s\n", path.c_str());
      return 1;
    }
  }
  if (!(fp = appendScript(path))) return 1;
  writeLanes(fp, ri);
  writeTail(fp);
  return fclose(fp) != 0 ? 1 : 0;
}

std::string mi_quoted(const char* name) {
  if (!name) return "";
  std::string out;
  const char* part = name;
  for (;;) {
    const char* dot = strchr(part, '.');
    const std::string one = dot ? std::string(part, static_cast<size_t>(dot - part)) : std::string(part);
    char q[300];
    if (qx7QuoteIdentifier(one.c_str(), q, sizeof q) < 0) return "";
    if (!out.empty()) out += '.';
    out += q;
    if (!dot) break;
    part = dot + 1;
  }
  return out;
}
