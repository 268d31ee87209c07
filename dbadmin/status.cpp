/*
 * status.cpp - the two logs of the library and the check of the status
 * record after every administrative RDBMS call.
 *
 * The RDBMS log path is kept by the message library; the command log path
 * is this library's own copy. Both read "/dev/null" while unset, so every
 * program always has somewhere to append its output.
 */
#include <cstdlib>
#include <cstring>

#include "dbadmin/dbadmin_int.h"
#include "ossupport/include/ostime.h"
#include "support/include/catmsg.h"

namespace {
const char kNoLog[] = "/dev/null";
char* g_commandLog = nullptr;
}  // namespace

extern "C" int checkSQLStatus(struct sqlca* ca) {
  DBA_TRACE(0x41010100);
  if (!ca) {
    DBA_DEBUG("checkSQLStatus: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  if (ca->sqlcode == 0 || ca->sqlcode == 100) DBA_RETURN(0);
  char text[2048];
  std::memset(text, 0, sizeof text);
  int rc = qxmsgtext(text, sizeof text, 80, "qx7sql.mo", ca);
  if (rc < 0) {
    DBA_DEBUG("checkSQLStatus: Unable to retrieve QX7 error message, QXMSGTEXT() rc = '%d'.\n", rc);
    DBA_RETURN(80);
  }
  DBA_DEBUG("checkSQLStatus: sclca->sqlcode=%d buff=[%s]\n", ca->sqlcode, text);
  char state[6];
  std::memcpy(state, ca->sqlstate, 5);
  state[5] = '\0';
  char* stamp = getCurrentTimeStamp(true);
  std::string prefix = stamp ? std::string(stamp) + " " : std::string();
  free(stamp);
  logCLIError(prefix.c_str(), ca->sqlcode, state, text);
  DBA_RETURN(ca->sqlcode < 0 ? 80 : 0);
}

extern "C" const char* getQX7LogFile(void) {
  DBA_TRACE(0x41010200);
  const char* p = read_g_cliErrorFile();
  return p ? p : kNoLog;
}

extern "C" void setQX7LogFile(const char* path) {
  DBA_TRACE(0x41010300);
  write_g_cliErrorFile(path);
}

extern "C" void setQX7CommandLogFile(const char* path) {
  DBA_TRACE(0x41010400);
  free(g_commandLog);
  g_commandLog = path ? strdup(path) : nullptr;
}

extern "C" const char* getQX7CommandLogFile(void) {
  DBA_TRACE(0x41010500);
  return g_commandLog ? g_commandLog : kNoLog;
}
