// The load status file of the instance and the small files the load
// script reports back through: its result file, its per-table status
// lines and the load utility's messages, from which a restart continues
// each unfinished table.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "ossupport/include/osfiles.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/qx7/admin/include/qx7adm.h"
#include "store/core/include/dbx.h"

namespace {

// Keeps the state of a load between runs in a text file whose lines carry a one-letter kind, a
// blank and a value, and works out from the script's and the load utility's files where a table
// stands. get_header has to run before stream_in_status_file, because it sets the reason and the
// old load directory that the second pass needs to fold in a stopped script's results. Writing
// goes through writeStatusFile, which folds first when asked and then rewrites the whole file.
// System table statuses live in the shared bulk_info, attribute ones behind mi_status and
// mi_set_status. get_restartcount gives the script writer the state it turns into a restart
// clause.
const char kSeparator[] = "# #############################################";
// Appended to the load directory both for file paths and for the "!" line; get_header cuts at the
// same word, so writer and reader must keep using this one constant.
const char kImport[] = "ldapimport";

// The system tables of the status file, in its order.
struct SysTable {
  const char* name;
  // A member pointer rather than an address, so one constant table serves whichever bulk_info is
  // passed in.
  int bulk_info::*status;
};
// The order matters: writeStatusFile writes the first four by hand and loops over the rest from
// index 4, so an entry moved or inserted among them changes which lines are written.
const SysTable kSysTables[] = {
    {"ldap_entry", &bulk_info::entry_status},       {"ldap_desc", &bulk_info::desc_status},
    {"ldap_grp_desc", &bulk_info::grp_desc_status}, {"aclsrc", &bulk_info::aclsrc_status},
    {"aclperm", &bulk_info::aclperm_status},        {"aclprop", &bulk_info::aclprop_status},
    {"aclinherit", &bulk_info::aclinherit_status},  {"entryowner", &bulk_info::entryowner_status},
    {"ownerprop", &bulk_info::ownerprop_status},
};

// The result points into *b, so storing through it changes the run's status at once. Null means
// the name is no system table; foldScriptResults then tries it as an attribute.
int* sysStatus(bulk_info* b, const char* name) {
  for (const SysTable& t : kSysTables)
    if (strcmp(t.name, name) == 0) return &(b->*t.status);
  return nullptr;
}

// A line without its line end; false at the end of the file.
bool readLine(FILE* fp, std::string& line) {
  char buf[4096];
  if (!fgets(buf, sizeof buf, fp)) return false;
  line = buf;
  if (!line.empty()) line.pop_back();
  return true;
}

// "name status": false without a blank or a number.
bool nameAndStatus(const std::string& value, std::string& name, int& status) {
  // Only the first blank splits: "ldap_desc 102" gives the name "ldap_desc" and the status 102.
  size_t blank = value.find(' ');
  if (blank == std::string::npos) return false;
  name = value.substr(0, blank);
  char* end = nullptr;
  // strtol reports overflow only through errno and never clears it, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  long v = strtol(value.c_str() + blank + 1, &end, 10);
  if (errno || end == value.c_str() + blank + 1) return false;
  status = static_cast<int>(v);
  return true;
}

// load_dir has to end in a slash, since none is added before "ldapimport": "/work/" and "x.msgs"
// give "/work/ldapimport/x.msgs".
std::string importFile(const bulk_info* b, const char* name) {
  return std::string(b->load_dir) + kImport + "/" + name;
}

// Where a rolling run that failed goes on once its round is in: rolling
// size, round, input offset, line, and the DN, attempt and success counts.
bool readResume(bulk_info* b, const std::string& value) {
  long long pos = 0;
  int size = 0, round = 0, line = 0, ndn = 0, nattempt = 0, nsuccess = 0;
  // The seven fields stand in the order in which writeStatusFile prints the R line; change both
  // together. A round below 1 is refused because writeStatusFile takes resume_round > 0 as the
  // sign that a resume point exists.
  if (sscanf(value.c_str(), "%d %d %lld %d %d %d %d", &size, &round, &pos, &line, &ndn, &nattempt, &nsuccess) != 7 ||
      size < 1 || round < 1 || pos < 0)
    return false;
  // Stored only after the whole line has passed, so a refused line leaves the earlier resume point
  // untouched.
  b->resume_round_size = size;
  b->resume_round = round;
  b->resume_pos = static_cast<off_t>(pos);
  b->resume_line = line;
  b->resume_ndn = ndn;
  b->resume_nattempt = nattempt;
  b->resume_nsuccess = nsuccess;
  return true;
}

int foldScriptResults(bulk_info* b, const std::string& tmp);

}  // namespace

// True only when the file can be opened for reading; one that exists but is unreadable counts as
// not found here, whereas get_header reports it as an error.
bool status_file_found(bulk_info* b) {
  if (!b || !b->status_file) return false;
  FILE* fp = fopen(b->status_file, "r");
  if (!fp) return false;
  fclose(fp);
  return true;
}

// Reads only the "!", "@", "?" and "R" lines and passes over the table lines, which
// stream_in_status_file takes. Returns 0 also when there is no file, leaving b->status as the
// caller set it; 80 means an unreadable or invalid file, 90 no memory.
int get_header(bulk_info* b) {
  if (!b || !b->status_file) return 80;
  FILE* fp = fopen(b->status_file, "r");
  if (!fp) {
    // Only a file that is not there is a clean start; one that is there
    // but cannot be read would let a run start over half-loaded tables.
    if (errno != ENOENT) {
      MI_ERROR("Error - get_header: %s cannot be read, errno=%d\n", b->status_file, errno);
      return 80;
    }
    PrintMessageCmdLine(6, 1, 150, 0, 0, b->status_file);
    return 0;
  }
  PrintMessageCmdLine(6, 1, 151, 0, 0, b->status_file);
  int rc = 0;
  std::string line;
  while (rc == 0 && readLine(fp, line)) {
    // An empty line has kind 0 and falls to the default case, so it makes the file invalid like an
    // unknown letter.
    const char kind = line.empty() ? 0 : line[0];
    // Skips the kind letter and the blank after it; a line of one or two characters has the value
    // "".
    const std::string value = line.size() > 2 ? line.substr(2) : "";
    switch (kind) {
      case '!': {
        // Cut at the last "ldapimport": a load directory may itself hold
        // the word.
        size_t at = value.rfind(kImport);
        // The slash before the word stays: "/data/ldapimport/run/ldapimport" gives
        // "/data/ldapimport/run/", ready for the constant to be appended again.
        std::string dir = at == std::string::npos ? value : value.substr(0, at);
        // Refused rather than cut, since a shortened path would name a different directory.
        if (dir.size() >= sizeof b->load_dir) {
          MI_ERROR("Error - get_header: load directory of %s too long\n", b->status_file);
          rc = 80;
          break;
        }
        snprintf(b->status_load_dir, sizeof b->status_load_dir, "%s", dir.c_str());
        break;
      }
      case '@':
        // b owns this string; the earlier one is freed so that a second read, or a second "@"
        // line, does not leak it.
        free(b->status_time);
        if (!(b->status_time = strdup(value.c_str()))) rc = 90;
        break;
      case '?':
        if (value == "LOAD_FAILED")
          b->status = MI_LOAD_FAILED;
        else if (value == "PARSE_ONLY")
          b->status = MI_PARSE_ONLY;
        else
          rc = 80;
        break;
      case 'R':
        if (!readResume(b, value)) rc = 80;
        break;
      case '#':
      case '&':
      case 'A':
      case 'S':
        break;
      default:
        rc = 80;
        break;
    }
  }
  // readLine returns false on a read error just as at the end of the file; without this test a
  // half-read header would pass as complete.
  if (ferror(fp)) rc = 80;
  fclose(fp);
  if (rc) MI_ERROR("Error - get_header: %s is not a valid status file (rc=%d)\n", b->status_file, rc);
  return rc;
}

// Reduces the header to three answers: -1 when it cannot be used, 1 when the last load failed and
// has to be restarted, 0 otherwise, which covers a missing file too.
int failure_recovery(bulk_info* b) {
  int rc = get_header(b);
  fflush(stderr);
  fflush(stdout);
  if (rc) return -1;
  return b->status == MI_LOAD_FAILED ? 1 : 0;
}

// Second pass over the file, for the ACL flag and the table statuses. Call it after get_header,
// because the fold at its end depends on b->status and b->status_load_dir. A status the file does
// not mention keeps the value it had.
int stream_in_status_file(bulk_info* b) {
  if (!b || !b->status_file) return 80;
  FILE* fp = fopen(b->status_file, "r");
  if (!fp) return 0;
  int rc = 0;
  std::string line, name;
  while (rc == 0 && readLine(fp, line)) {
    const char kind = line.empty() ? 0 : line[0];
    const std::string value = line.size() > 2 ? line.substr(2) : "";
    int status = 0;
    switch (kind) {
      case '!':
      case '#':
      case '?':
      case '@':
        break;
      case '&':
        if (value == "YES")
          b->process_acl = 1;
        else if (value == "NO")
          b->process_acl = 0;
        else
          rc = 80;
        break;
      case 'S':
        // A malformed line ends the read with 80, but a well-formed one naming a table outside
        // kSysTables is passed over.
        if (!nameAndStatus(value, name, status)) {
          rc = 80;
        } else if (int* s = sysStatus(b, name.c_str())) {
          *s = status;
        }
        break;
      case 'A': {
        if (!nameAndStatus(value, name, status)) {
          rc = 80;
          break;
        }
        // An attribute named in the file must be known to the schema; otherwise its load file
        // would have no table to go to, and the read stops.
        asyntaxinfo* info = ldcf_api_attr_get_info(name.c_str(), 0);
        if (!info) {
          MI_ERROR("Error - stream_in_status_file: unknown attribute %s\n", name.c_str());
          rc = 80;
          break;
        }
        mi_set_status(info, status);
        break;
      }
      case 'R':
        break;
      default:
        rc = 80;
        break;
    }
  }
  fclose(fp);
  // A run stopped during its load (a signal, or killed) could not fold in
  // the tables its script finished: the restart does, so that it loads
  // them no second time.
  if (rc == 0 && b->status == MI_LOAD_FAILED && b->status_load_dir[0]) {
    // Uses the directory recorded in the status file, not b->load_dir as importFile does, because
    // the results belong to the run that stopped. The fold comes after the loop so that the
    // script's newer results replace those just read.
    const std::string tmp = std::string(b->status_load_dir) + kImport + "/massimport_status.tmp";
    if (doesFileExist(tmp.c_str())) rc = foldScriptResults(b, tmp);
  }
  fflush(stderr);
  fflush(stdout);
  return rc;
}

// Prints the status exactly as held, whereas writeShownAttrCb first passes it through shown. Types
// with nothing to load are left out.
int write_attr_load_status(asyntaxinfo* info, FILE* fp) {
  if (info && fp && mi_status(info) != LOAD_NONE && info->asi_names && info->asi_names[0])
    fprintf(fp, "A %s %d\n", info->asi_names[0], mi_status(info));
  return 0;
}

namespace {

// The per-table results the script appended to its temporary status file
// folded into the statuses; 80 when it cannot be opened or names an
// unknown table.
int foldScriptResults(bulk_info* b, const std::string& tmp) {
  // Callers that may run without a script result check for the file first, as
  // stream_in_status_file does; here a missing file is an error.
  FILE* in = fopen(tmp.c_str(), "r");
  if (!in) {
    MI_ERROR("Error - stream_out_status_file: %s cannot be opened\n", tmp.c_str());
    return 80;
  }
  char name[4096];
  int status = 0;
  int rc = 0;
  // The script appends a line per finished or failed step, and the last one for a name stands:
  // after a build restart that wrote LOAD_DONE, a failing second load appends LOAD_RESTART and
  // that is kept. The width 4095 leaves room for the terminator, and reading ends at the first
  // text that is not a name and a number.
  while (rc == 0 && fscanf(in, "%4095s %d", name, &status) == 2) {
    if (int* s = sysStatus(b, name)) {
      *s = status;
    } else if (asyntaxinfo* info = ldcf_api_attr_get_info(name, 0)) {
      mi_set_status(info, status);
    } else {
      MI_ERROR("Error - stream_out_status_file: unknown name %s in %s\n", name, tmp.c_str());
      rc = 80;
    }
  }
  fclose(in);
  return rc;
}

// In a file of a failed load every table still to load is one to restart:
// its load may have begun before the run was stopped.
int shown(int reason, int status) { return reason == MI_LOAD_FAILED && status == LOAD_WRITTEN ? LOAD_RESTART : status; }

// Carries the file and the reason through the single void pointer that the attribute walk hands to
// its callback.
struct AttrLines {
  FILE* fp;
  int reason;
};
int writeShownAttrCb(asyntaxinfo* info, void* arg) {
  auto* w = static_cast<AttrLines*>(arg);
  if (info && w->fp && mi_status(info) != LOAD_NONE && info->asi_names && info->asi_names[0])
    fprintf(w->fp, "A %s %d\n", info->asi_names[0], shown(w->reason, mi_status(info)));
  return 0;
}

int writeStatusFile(bulk_info* b, int reason, bool memberAdd, bool fold);

}  // namespace

// Used once the script has run: with MI_LOAD_FAILED its results are required, and if they cannot
// be folded in the old status file stays unchanged.
int stream_out_status_file(bulk_info* b, int reason, bool memberAdd) {
  return writeStatusFile(b, reason, memberAdd, true);
}

int mi_write_pending_status(bulk_info* b) {
  // Without a status file's path (only traced at start) nothing is kept.
  if (!b || !b->status_file) return 0;
  // Written as a failed load although none has been reported, so that a run killed later leaves a
  // file that asks for a restart. No fold, as this must work without any script results.
  return writeStatusFile(b, MI_LOAD_FAILED, b->member_add != 0, false);
}

// Returns 0 when this process may load and 1 when it may not; *holder is the process id found in
// the lock file, or -1 when none could be read. Without a status file path there is nothing to
// lock on and the answer is 0.
int mi_take_load_lock(const char* statusFile, long* holder) {
  *holder = -1;
  if (!statusFile) return 0;
  std::string path = statusFile;
  const size_t slash = path.rfind('/');
  // The lock lies beside the status file: "/var/x/status" gives "/var/x/massimport.lock", and a
  // path without a slash puts it in the current directory. Runs exclude each other only if their
  // status files share a directory.
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "massimport.lock";
  // Kept open for the life of the process; the load script's watcher
  // holds it on (a fork keeps the lock) until the script's processes are
  // gone.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    MI_ERROR("Error - the load lock %s cannot be opened, errno=%d\n", path.c_str(), errno);
    return 1;
  }
  // LOCK_NB makes a second run return at once instead of waiting for the first load to end.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char text[32] = "";
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n > 0) {
      text[n] = 0;
      char* end = nullptr;
      const long pid = strtol(text, &end, 10);
      if (end != text && pid > 0) *holder = pid;
    }
    close(fd);
    return 1;
  }
  char text[32];
  const int len = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  // The file is emptied only with the lock held; doing it at open would let a losing run wipe the
  // holder's process id. A failed write is just traced, because the lock itself keeps others out
  // and the number only tells who has it.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(len), 0) != len)
    MI_ERROR("Error - the load lock %s cannot be written\n", path.c_str());
  return 0;
}

namespace {

int writeStatusFile(bulk_info* b, int reason, bool memberAdd, bool fold) {
  if (!b || !b->status_file) return 80;
  // Has to come before the file is opened for writing, which empties it: a failing fold then
  // returns with the previous contents intact.
  if (reason == MI_LOAD_FAILED && fold) {
    if (int rc = foldScriptResults(b, importFile(b, "massimport_status.tmp"))) return rc;
  }
  if (!doesFileExist(b->status_file) && !createFile(b->status_file, b->instance, nullptr, 0770)) {
    MI_ERROR("Error - stream_out_status_file: createFile %s failed\n", b->status_file);
    return 1;
  }
  FILE* fp = fopen(b->status_file, "w");
  if (!fp) return 80;
  char stamp[80] = "";
  time_t now = time(nullptr);
  struct tm t;
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. If the clock gives nothing
  // the stamp stays empty, which get_header accepts.
  if (now != static_cast<time_t>(-1) && gmtime_r(&now, &t))
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d.%02d.%02d.000000", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
  fprintf(fp, "%s\n", kSeparator);
  fprintf(fp, "# Massimport status file: %s\n", b->status_file);
  static const char* const comments[] = {
      "# Descriptions:",
      "# @ <last modified time (GMT) of this file>",
      "# ! <temporary directory of parsed files>",
      "# ? <the reason this file is generated>",
      "#    LOAD_FAIL: The file generated due to qx7 load failure",
      "#    PARSE_ONLY: The file generated due to setting ACTION=PARSEONLY.",
      "#                The ACTION=LOADONLY is expected for the next run.",
      "# &  <whether their is acl data to load>",
      "# S  <system file name> <status>",
      "# A  <attribute file name> <status>",
      "#    status: 101 LOAD_READY",
      "#            102 LOAD_FAILED",
      "#            103 LOAD_SUCCEEDED",
  };
  // Each of these lines starts with "#", which both readers skip; a line added without it would
  // make the file invalid.
  for (const char* c : comments) fprintf(fp, "%s\n", c);
  fprintf(fp, "%s\n", kSeparator);
  fprintf(fp, "@ %s-GMT\n", stamp);
  fprintf(fp, "! %s%s\n", b->load_dir, kImport);
  fprintf(fp, "? %s\n", reason == MI_LOAD_FAILED ? "LOAD_FAILED" : "PARSE_ONLY");
  fprintf(fp, "& %s\n", b->process_acl ? "YES" : "NO");
  fprintf(fp, "%s\n", kSeparator);
  // For a member-only run these four lines are left out; the tables below appear in either case
  // once their status is not 0.
  if (!memberAdd) {
    fprintf(fp, "S ldap_entry %d\n", shown(reason, b->entry_status));
    fprintf(fp, "S ldap_desc %d\n", shown(reason, b->desc_status));
    if (b->grp_desc_status) fprintf(fp, "S ldap_grp_desc %d\n", shown(reason, b->grp_desc_status));
    fprintf(fp, "S aclsrc %d\n", shown(reason, b->aclsrc_status));
  }
  // Starts at aclperm, since indexes 0 to 3 are the tables handled above.
  for (size_t i = 4; i < sizeof kSysTables / sizeof kSysTables[0]; ++i)
    if (int s = b->*kSysTables[i].status) fprintf(fp, "S %s %d\n", kSysTables[i].name, shown(reason, s));
  AttrLines lines{fp, reason};
  int rc = ldcf_api_attrtype_apply(writeShownAttrCb, &lines) ? 80 : 0;
  // Rounds go on after this one only while input is left.
  if (rc == 0 && b->round_size > 0 && b->more_input && reason == MI_LOAD_FAILED)
    fprintf(fp, "R %d %d %lld %d %d %d %d\n", b->round_size, b->round, static_cast<long long>(b->ldif_pos),
            b->round_line, b->ndn, b->nattempt, b->nsuccess);
  else if (rc == 0 && b->resume_round > 0 && reason == MI_LOAD_FAILED)
    // The restart of a rolling run's round keeps where the rounds go on.
    fprintf(fp, "R %d %d %lld %d %d %d %d\n", b->resume_round_size, b->resume_round,
            static_cast<long long>(b->resume_pos), b->resume_line, b->resume_ndn, b->resume_nattempt,
            b->resume_nsuccess);
  fprintf(fp, "%s\n", kSeparator);
  // Output is buffered, so a full disk may show only at the flush or the close; both are checked,
  // or a truncated status file would count as written.
  if (fflush(fp) != 0 || ferror(fp)) rc = 80;
  if (fclose(fp) != 0) rc = 80;
  fflush(stderr);
  fflush(stdout);
  return rc;
}

}  // namespace

// Replays the utility's messages file: the last phase message decides the state, and *count is the
// last record count confirmed. Returns -1 when there is no file or the last phase message is the
// end of a phase; restartText tells the two apart by looking for the file.
int get_restartcount(bulk_info* b, const char* name, long* count) {
  if (!b || !name || !count) return -1;
  const std::string path = importFile(b, (std::string(name) + ".msgs").c_str());
  FILE* fp = fopen(path.c_str(), "r");
  if (!fp) {
    *count = 0;
    return -1;
  }
  // With no phase message at all the load counts as begun, with a restart count of 0.
  int state = MI_RS_LOAD_BEGUN;
  bool confirmed = true;
  long pending = 0, restart = 0;
  std::string line;
  while (readLine(fp, line)) {
    size_t blank = line.find(' ');
    if (line.empty() || blank == std::string::npos) continue;
    const std::string code = line.substr(0, blank < 15 ? blank : 15);
    size_t restAt = line.find_first_not_of(' ', blank);
    const std::string rest = restAt == std::string::npos ? "" : line.substr(restAt);
    // The phase name is searched for in the text, LOAD first, then BUILD, then DELETE; the first
    // found decides.
    if (code == "SQL3500W") {
      if (rest.find("LOAD") != std::string::npos)
        state = MI_RS_LOAD_BEGUN;
      else if (rest.find("BUILD") != std::string::npos)
        state = MI_RS_BUILD_BEGUN;
      else if (rest.find("DELETE") != std::string::npos)
        state = MI_RS_DELETE_BEGUN;
    } else if (code == "SQL3515W") {
      if (rest.find("LOAD") != std::string::npos)
        state = MI_RS_LOAD_ENDED;
      else if (rest.find("BUILD") != std::string::npos)
        state = MI_RS_BUILD_ENDED;
      else if (rest.find("DELETE") != std::string::npos)
        state = MI_RS_DELETE_ENDED;
    } else if (code == "SQL3519W") {
      size_t q1 = rest.find('"');
      size_t q2 = q1 == std::string::npos ? std::string::npos : rest.find('"', q1 + 1);
      // Takes the digits between the quotes: in 'count = "500000"' they are at 8 and 15, so six
      // characters from 9 give 500000. Without a closing quote the rest of the line is taken.
      std::string number = q1 == std::string::npos ? rest : rest.substr(q1 + 1, q2 == std::string::npos ? q2 : q2 - q1 - 1);
      pending = strtol(number.c_str(), nullptr, 10);
      confirmed = false;
    } else if (code == "SQL3520W") {
      // A point counts only once this message follows it. After 200000 confirmed and 300000 merely
      // announced, restart is still 200000.
      restart = pending;
      confirmed = true;
    }
  }
  fclose(fp);
  // In that example the state becomes MI_RS_POINT_PENDING with count 200000, and the script then
  // restarts the build phase first and the load from 200000 after it.
  if (state == MI_RS_LOAD_BEGUN && !confirmed) state = MI_RS_POINT_PENDING;
  if (state == MI_RS_LOAD_ENDED || state == MI_RS_BUILD_ENDED || state == MI_RS_DELETE_ENDED) {
    PrintMessage(6, 1, 146, name, path.c_str(), "LOAD");
    state = -1;
  }
  *count = restart;
  return state;
}

// Compares device and inode, so links and different spellings of one directory match. The answer
// has three values: -1, when either path cannot be examined, must not be taken for "same".
int same_dir(const char* a, const char* b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return -1;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

// The script removes this file at its start and writes its return code on the way out, so -2 means
// no result can be read, as when it was killed. -1 stands for a null argument.
int error_reported(bulk_info* b) {
  if (!b) return -1;
  const std::string path = importFile(b, "qx7load.RC");
  FILE* fp = fopen(path.c_str(), "r");
  if (!fp) return -2;
  int rc = 0;
  if (fscanf(fp, "%d", &rc) != 1) rc = 0;
  fclose(fp);
  return rc;
}

// Returns 1 only for a negative sqlcode. A positive one is a warning: it is printed, and the
// caller goes on as after success.
int qx7_api_check_error(const char* context, struct sqlca* ca) {
  if (!ca || ca->sqlcode == 0) return 0;
  printf("--- error report ---\n");
  printf("ERROR occurred : %s.\nSQLCODE : %ld\n", context ? context : "", static_cast<long>(ca->sqlcode));
  char state[1024] = "", text[1024] = "";
  char code[6] = "";
  // sqlstate is five characters without a terminator; the zeroed sixth byte of code supplies it.
  memcpy(code, ca->sqlstate, 5);
  const int stateRc = qxstatetext(state, sizeof state, 80, code);
  const int len = qxmsgtext(text, sizeof text, 80, "qx7sql.mo", ca);
  if (len > 0) printf("%s", text);
  if (stateRc == 0) printf("\n%s", state);
  printf("--- end error report ---\n");
  if (ca->sqlcode < 0) return 1;
  printf("WARNING - CONTINUING PROGRAM WITH WARNINGS!\n");
  return 0;
}

// Finds the table's tablespace number in the catalog, then asks the server for that tablespace's
// state. *state is set only when both succeed; the result is the last step's code passed through
// dbx_to_ldap.
int get_tabspace_state(void*, const char* table, int32_t* state) {
  if (!table || !state) return 80;
  SQLHSTMT st = 0;
  // Each step runs only while the previous code is one of these, so the first failing code reaches
  // the end unchanged.
  auto going = [](int rc) { return rc == DBX_SUCCESS || rc == DBX_SUCCESS_WITH_INFO || rc == DBX_INDEX_EXISTS; };
  int rc = DBXAllocStmt(hdbc, &st);
  // The table's name is a value: it is bound, never put into the text.
  std::string name = table;
  // The parameter is bound by address, so len and name must stay alive and unmoved until
  // DBXExecute has run.
  SQLINTEGER len = SQL_NTS, idLen = 0;
  SQLINTEGER id = 0;
  if (going(rc))
    rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT TBSPACEID FROM SYSCAT.TABLES WHERE TABNAME = ?")),
                    SQL_NTS);
  if (going(rc))
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 128, 0, name.data(), 0, &len);
  if (going(rc)) rc = DBXExecute(st);
  if (going(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &id, sizeof id, &idLen);
  if (going(rc)) rc = DBXFetch(st);
  if (going(rc)) {
    struct qx7_tbs_query rec;
    memset(&rec, 0, sizeof rec);
    memcpy(rec.sqltbsqid, "TBSQ0030", 8);
    struct sqlca ca;
    memset(&ca, 0, sizeof ca);
    qxtbsquery(static_cast<uint32_t>(id), &rec, 65533, &ca);
    // A warning also gives 0 here, so the state is still taken.
    if (qx7_api_check_error("SINGLE TABLESPACE QUERY", &ca) == 0) {
      *state = static_cast<int32_t>(rec.state);
      rc = DBX_SUCCESS;
    } else {
      rc = DBX_ERROR;
    }
  }
  // Reached on failure too, so the handle is not leaked; st is 0 if none was allocated. The result
  // of the free is ignored to keep the earlier code.
  if (st) DBXFreeStmt(st, SQL_DROP);
  return dbx_to_ldap(rc);
}
