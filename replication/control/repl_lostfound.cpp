// The lost-and-found log: the entry a replication conflict displaced, as
// LDIF with comment lines, appended to the configured file so that an
// administrator can restore it. The file holds whole entries: it is made
// readable by its owner only, and the entry goes in as stored (passwords
// in their stored form, never decoded).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"

using repl::debug;

// Fetches the crypto entry as LDIF text. Returns 0 with text the caller frees, 90 when the
// conversion gives nothing, and 1 for a failed or empty search. *text is null on every failure, so
// freeing it is harmless.
int get_supplier_encryto_entry(char** text) {
  *text = nullptr;
  slapi_pblock* res = slapi_search_internal("cn=crypto,cn=localhost", 0, "objectclass=*", nullptr, nullptr, 0);
  int rc = 1, n = 0;
  entry** es = nullptr;
  if (res && slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc) == 0 && rc == 0) {
    slapi_pblock_get(res, SLAPI_NENTRIES, &n);
    slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
    // The search succeeded, but rc goes back to 1 so that an empty result still counts as a
    // failure.
    rc = 1;
    if (n > 0 && es && es[0]) {
      lockEnt2StrMutex();
      int len = 0;
      *text = entry2str(es[0], &len, 0);
      unlockEnt2StrMutex();
      rc = *text ? 0 : 90;
    }
  } else {
    rc = 1;
  }
  repl::freeResult(res);
  return rc;
}

namespace {

// write may take only part of the data: if 4096 of 10000 bytes go out, the next call starts at
// 4096 with 5904 left. An interrupted call is repeated, while a return of 0 ends the loop, which
// could otherwise spin without progress.
bool writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Appending a null pointer to a std::string is undefined, so missing values become empty text.
const char* orEmpty(const char* s) { return s ? s : ""; }

}  // namespace

// Returns the number of bytes logged, -1 for bad arguments, no file name, an unknown tag or action
// or an entry that cannot be converted, -95 when the file cannot be opened and -94 when writing
// fails.
extern "C" int _LogLostAndFoundEntry(Connection* conn, Operation* op, int tag, entry* e, int action) {
  if (!conn || !op || !e) return -1;
  char* file = g_repl_config ? g_repl_config->getLogFile() : nullptr;
  if (!file || !*file) {
    debug("LostAndFound log file is not specified or out of memory!\n");
    free(file);
    return -1;
  }
  struct stat st {};
  const bool header = stat(file, &st) != 0 || st.st_size == 0;
  // The umask belongs to the whole process, so the old one is put back straight after the open,
  // before any return.
  const mode_t mask = umask(077);
  const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  umask(mask);
  if (fd < 0) {
    debug("Could not open LostAndFound log file %s, errno = %d!\n", file, errno);
    free(file);
    return -95;
  }
  free(file);
  // Records of other threads and processes never interleave with this one.
  while (lockf(fd, F_LOCK, 0) != 0 && errno == EINTR) {
  }
  errno = 0;
  std::string out;
  // A crypto entry that cannot be read is left out; the record itself is still written.
  if (header) {
    out = "version: 1\n\n";
    char* crypto = nullptr;
    if (get_supplier_encryto_entry(&crypto) == 0 && crypto) out.append(crypto).append("\n");
    free(crypto);
  }
  out.append("#Entry DN: ").append(orEmpty(e->e_dn)).append("\n");
  int rc = 0;
  const char* type = tag == OP_TAG_ADD ? "Add" : tag == OP_TAG_MODIFY ? "Modify" : nullptr;
  const char* act = action == 1 ? "Replace" : action == 2 ? "Reject" : nullptr;
  if (!type || !act) {
    rc = -1;
  } else {
    out.append("#Operation type:").append(type).append("\n");
    out.append("#Corrective action:").append(act).append("\n");
    // The stamps come from whichever side lost. A rejected add takes both from the operation, a
    // rejected modify takes only the modify stamp from it, and a replaced entry shows its own two.
    const char* created = action == 2 && tag == OP_TAG_ADD ? orEmpty(op->o_create_timestamp) : e->e_create_ts;
    const char* modified = action == 1 ? e->e_modify_ts : orEmpty(op->o_modify_timestamp);
    out.append("#Entry createTimestamp: ").append(created).append("\n");
    out.append("#Entry modifyTimestamp: ").append(modified).append("\n");
    out.append("#Supplier address: ").append(orEmpty(conn->c_client_ip)).append("\n");
    lockEnt2StrMutex();
    int len = 0;
    char* text = entry2str(e, &len, 0);
    unlockEnt2StrMutex();
    if (!text) rc = -1;
    else out.append(text).append("\n");
    free(text);
  }
  const bool written = writeAll(fd, out);
  // Saved at once, because unlocking and closing may change errno.
  const int werr = errno;
  lockf(fd, F_ULOCK, 0);
  close(fd);
  if (!written || werr == ENOSPC) {
    debug("Could not log an audit entry, errno = %d\n", werr);
    return -94;
  }
  return rc == 0 ? static_cast<int>(out.size()) : rc;
}
