/*
 * load.h - the load utility: DEL records into a table through COPY, with
 * consistency points, a messages file and restart.
 *
 * Records failing their column's rules are rejected before they reach the
 * server; a batch that COPY still refuses (unique, check, foreign key) is
 * rolled back to its savepoint and sent again in halves, down to the
 * failing records, so only they are rejected. The progress row of the table in
 * qx7sys.load_state is committed with the data at each consistency point:
 * it, not the messages file, says how many input records are in.
 */
#ifndef QX7ADMIN_LOAD_H
#define QX7ADMIN_LOAD_H

#include <libpq-fe.h>

#include <string>

#include "platform/qx7/admin/src/loadcmd.h"

namespace qx7adm {

struct LoadCounts {
  long read = 0, skipped = 0, loaded = 0, rejected = 0, committed = 0;
};

// Runs the command on the connection (autocommit, no open transaction).
// Returns the exit status: 0 clean, 2 records rejected below the warning
// count, 4 stopped or failed. Summary lines go to *out.
int runLoad(PGconn* c, const LoadCommand& cmd, std::string& out, LoadCounts* counts = nullptr);

}  // namespace qx7adm

#endif
