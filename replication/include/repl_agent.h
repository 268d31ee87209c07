/*
 * repl_agent.h - an agreement's agent on the supplier: the thread that
 * reads the agreement's pending changes in chunks, decides per change
 * whether it goes to the consumer, sends it over the agreement's
 * connection and records the answer (counters, the status table, the
 * error log, or a repeat); its waits between passes and the wake-up.
 *
 * The agent's waits never lose a wake-up: activateReplica leaves a mark
 * that the next wait consumes, and a wait for pending changes ends when
 * a change ID of the context leaves flight (its transaction ended).
 */
#ifndef WEV_REPLICATION_REPL_AGENT_H
#define WEV_REPLICATION_REPL_AGENT_H

#include <stdint.h>

#include "include/wev_export.h"
#include "replication/include/repl_session.h"
#include "replication/include/replica.h"

// Agent states (replAgmt::state).
enum { RA_STATE_STARTING = 0, RA_STATE_REPLICATING = 1, RA_STATE_NOW = 2, RA_STATE_WAITING = 4, RA_STATE_SUSPENDED = 5 };

// Change flag bits (ro_flags) the selection tests.
enum {
  RO_FLAG_TOPOLOGY = 0x1,
  RO_FLAG_PWD_POLICY = 0x40,
  RO_FLAG_POLICY_ENTRY = 0x80,
  RO_FLAG_NEVER_SENT = 0x100,
  RO_FLAG_GROUP = 0x400,
};

extern "C" {
// The agent thread's function; its argument is the agreement's replThread.
WEV_EXPORT void* doReplication(void* record);
// Wakes the agent: the result of the broadcast, 0 when it is not waiting,
// -1 when it waits on its context and no context is found. The wake-up is
// remembered for its next wait in every case.
WEV_EXPORT int activateReplica(_Backend* be, replAgmt* ra);
WEV_EXPORT int activateReplication(replThread* t);
}

// 0 ready, 1 failure, 53 replication must not run.
WEV_EXPORT int initialize_replication(_Backend* be, replAgmt* ra);
WEV_EXPORT void do_replication_cleanup(replAgmt* ra);
WEV_EXPORT void set_state(replAgmt* ra, int state);
WEV_EXPORT void check_schedule(replAgmt* ra);
WEV_EXPORT void create_schedule(replAgmt* ra);
WEV_EXPORT void revise_schedule(replAgmt* ra);
// The wait between passes; settled is the context's settle count read
// before the pass's list (a wait for pending changes ends when it moves).
WEV_EXPORT void wait_to_replicate(replAgmt* ra, int after_gap, uint32_t settled);
// Times the context's change IDs left flight, under its mutex.
WEV_EXPORT uint32_t replCtxtSettled(replCtxt* ctxt);

// ---- The steps for the changes of one agreement ----
WEV_EXPORT int count_pending_changes(_Backend* be, replAgmt* ra, int* count);
WEV_EXPORT replOperation* get_list_of_changes(_Backend* be, replAgmt* ra);
WEV_EXPORT int get_data_for_change(_Backend* be, replAgmt* ra, replOperation* ro);
WEV_EXPORT bool entry_acceptable(replOperation* ro, replAgmt* ra);
WEV_EXPORT bool is_update_to_be_sent(replOperation* ro, replAgmt* ra, replication_server_types kind);
// Whether dn lies at or below ancestor, both compared in normal form on
// RDN boundaries.
WEV_EXPORT bool is_descendant(const char* dn, const char* ancestor);
WEV_EXPORT replOperation* skip_operation(_Backend* be, replAgmt* ra, replOperation* ro);
WEV_EXPORT replOperation* do_singlethreaded_update(_Backend* be, replAgmt* ra, replOperation* ro);
WEV_EXPORT replOperation* update_status(_Backend* be, replAgmt* ra, replOperation* ro);
WEV_EXPORT void delete_replica(_Backend* be, replAgmt* ra, replOperation* list);
WEV_EXPORT int delete_status(_Backend* be, replAgmt* ra);
// Shared with the error-log control: under ra_mutex.
WEV_EXPORT int log_replication_error(_Backend* be, replAgmt* ra, replOperation* ro, int connection);
// lastChangeId moved to the change (under ra_mutex); the status row
// follows by replSaveLastChangeId.
WEV_EXPORT void update_lastChangeID(_Backend* be, replAgmt* ra, replOperation* ro);
WEV_EXPORT void set_blocking_data(_Backend* be, replAgmt* ra, replOperation* ro);
WEV_EXPORT void log_blocking_message(replAgmt* ra, replOperation* ro);
// Message 42 (a failure logged) or 43 (a result counted as done) for a
// change's result; nothing for any other note.
void print_result_note(int note, replAgmt* ra, replOperation* ro, int r);
// The leading changes already handled (ID not above lastChangeId) freed;
// lastSentChangeId = lastChangeId. check_skipped takes ra_mutex.
WEV_EXPORT replOperation* check_skipped(replAgmt* ra, replOperation* list);
WEV_EXPORT replOperation* get_next_change_in_list(replAgmt* ra, replOperation* list);
// The status row brought up to lastChangeId where it moved on
// (statusDirty), without ra_mutex held: one thread writes at a time and
// goes on while the value moves; another finding it at work leaves the
// newest to it. 0, or the store's result of a failed write (message 26
// said).
WEV_EXPORT int replSaveLastChangeId(_Backend* be, replAgmt* ra);
// Results that count as done when the error log does not take them.
WEV_EXPORT bool replResultCountsAsDone(int result, uint32_t type);
// Results of a consumer that cannot do the work now (its store is down,
// it is busy or unavailable, it cannot be reached): the change waits at
// the head of the agreement and goes again after the back-off; it is no
// refusal of the change, and never goes to the error log.
WEV_EXPORT bool replResultConsumerUnavailable(int result);
// Of those, the ones after which the connection is made again.
WEV_EXPORT bool replResultConsumerUnreachable(int result);
// After a result 32 (no such object): whether the consumer on connection
// conn lacks the replicated context itself (it does not serve the suffix
// yet, or cannot be asked), so that the change waits as for a consumer
// that is down; message 122 on the first of a row of such failures.
WEV_EXPORT bool replConsumerLacksContext(replAgmt* ra, replOperation* ro, int conn);

// The retry and update waits, in seconds (5, 60; tests shorten them).
WEV_EXPORT extern int g_repl_resend_seconds;

// The agreement's agent thread: 0, 82 not created, 90. An agent's thread,
// once ended, is joined by the next start of one or by replStopAgents.
WEV_EXPORT int createAgentThread(_Backend* be, replAgmt* ra);
// The agents still running, and a wait (up to seconds) for them to end
// once the server is stopping; every agent is woken first, and those that
// ended are joined.
WEV_EXPORT int replRunningAgents();
WEV_EXPORT void replStopAgents(_Backend* be, int seconds);

extern "C" {
// Slot -126: the change-table rows every live agreement of a supplying
// context has sent are removed. 0, the number of errors, or 1.
WEV_EXPORT int _CleanupReplicationChangeTables(_Backend* be);
}
WEV_EXPORT uint32_t get_minimum(const replAgmt* ra);

#endif
