// replica_model.h - the tests' end of a model: the records of the
// contexts and agreements of a replication record, which the plug-in
// never frees while the process runs, freed with the table.
#ifndef WEV_REPLICATION_TESTS_REPLICA_MODEL_H
#define WEV_REPLICATION_TESTS_REPLICA_MODEL_H

#include <stdlib.h>

#include "replication/include/replica.h"

inline void freeReplModel(ReplInfoCB* cb) {
  if (!cb) return;
  for (int i = 0; cb->replCtxts && i < REPL_CTXT_SLOTS; ++i)
    for (replCtxt* c = static_cast<replCtxt*>(cb->replCtxts[i]); c;) {
      replCtxt* next = c->next;
      for (replAgmt* ra = c->agreements; ra;) {
        replAgmt* n = ra->next;
        freeReplAgmt(ra);
        free(ra);
        ra = n;
      }
      free(c->serverId);
      free(c->subtreeDn);
      free(c->changeTableName);
      freeReplCtxt(c);
      c = next;
    }
  free(cb->replCtxts);
  pthread_mutex_destroy(&cb->mutex);
  free(cb);
}

#endif
