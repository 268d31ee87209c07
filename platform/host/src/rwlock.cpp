// Named read-write locks. A waiting writer holds back new readers, so a
// steady stream of readers cannot starve it.
#include <stdio.h>
#include <string.h>

#include "platform/host/src/srvutil_internal.h"

extern "C" {

int rdbm_lock_init(rdbm_lock* l, const char* name) {
  if (!l) return -1;
  memset(l, 0, sizeof *l);
  // A longer name is cut to fit the field, and a null one is stored as an empty string.
  snprintf(l->name, sizeof l->name, "%s", name ? name : "");
  if (pthread_mutex_init(&l->mutex, nullptr) != 0) return -1;
  pthread_cond_init(&l->readers_ok, nullptr);
  pthread_cond_init(&l->writer_ok, nullptr);
  return 0;
}

int rdbm_lock_destroy(rdbm_lock* l) {
  if (!l) return -1;
  pthread_cond_destroy(&l->readers_ok);
  pthread_cond_destroy(&l->writer_ok);
  pthread_mutex_destroy(&l->mutex);
  return 0;
}

// A thread that already holds the lock for reading must not ask again: with a writer waiting, the
// second call blocks on that writer, which is itself waiting for the first hold to end.
int _rdbm_rd_lock(rdbm_lock* l) {
  if (!l) return -1;
  pthread_mutex_lock(&l->mutex);
  while (l->writer_active || l->writers_waiting) pthread_cond_wait(&l->readers_ok, &l->mutex);
  ++l->readers;
  pthread_mutex_unlock(&l->mutex);
  return 0;
}

int _rdbm_rd_unlock(rdbm_lock* l) {
  if (!l) return -1;
  pthread_mutex_lock(&l->mutex);
  // Only the last reader out wakes a writer, and one is enough since writers enter singly. A
  // surplus unlock leaves the count at 0.
  if (l->readers > 0 && --l->readers == 0) pthread_cond_signal(&l->writer_ok);
  pthread_mutex_unlock(&l->mutex);
  return 0;
}

int _rdbm_wr_lock(rdbm_lock* l) {
  if (!l) return -1;
  pthread_mutex_lock(&l->mutex);
  // Counted before the wait, so that readers arriving while the present ones drain already see it
  // and queue.
  ++l->writers_waiting;
  while (l->writer_active || l->readers > 0) pthread_cond_wait(&l->writer_ok, &l->mutex);
  --l->writers_waiting;
  l->writer_active = 1;
  pthread_mutex_unlock(&l->mutex);
  return 0;
}

int _rdbm_wr_unlock(rdbm_lock* l) {
  if (!l) return -1;
  pthread_mutex_lock(&l->mutex);
  l->writer_active = 0;
  if (l->writers_waiting)
    pthread_cond_signal(&l->writer_ok);
  else
    pthread_cond_broadcast(&l->readers_ok);
  pthread_mutex_unlock(&l->mutex);
  return 0;
}

}  // extern "C"
