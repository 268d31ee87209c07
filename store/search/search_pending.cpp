// The simplest forms of what the search calls in other parts of the store
// (search_services.h). Each is weak: the file that carries the full code
// defines the same name.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "offline/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_registries.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/alias.h"
#include "store/search/include/entry_assembly.h"
#include "store/search/include/entry_reads.h"
#include "store/search/include/search_services.h"

#define RDBM_PENDING __attribute__((weak))

// The client's limits under the server's defaults (no group limits).
RDBM_PENDING int determine_search_tlimit_slimit(_RDBMRequest* req, accessrequestinfo**, int* timeLimit,
                                                int* sizeLimit, long* stopTime) {
  time_t stop = 0;
  determine_tlimit_slimit(req->be, req->op, timeLimit, sizeLimit, &stop);
  if (*timeLimit <= 0) *timeLimit = -1;
  if (*sizeLimit <= 0) *sizeLimit = -1;
  *stopTime = *timeLimit > 0 ? static_cast<long>(req->op && req->op->o_time ? req->op->o_time : time(nullptr)) +
                                   *timeLimit
                             : 0;
  (void)stop;
  return 0;
}

