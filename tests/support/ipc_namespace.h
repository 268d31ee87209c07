/*
 * ipc_namespace.h - a private System V IPC namespace for a test.
 *
 * Tests of shared memory, semaphores and message queues move the calling
 * process (and so every process it starts afterwards) into a fresh IPC
 * namespace, so that they never meet each other's objects or the machine's.
 * Needs root (as CI runs); callers skip the test when it returns false.
 */
#ifndef WEV_TESTS_SUPPORT_IPC_NAMESPACE_H
#define WEV_TESTS_SUPPORT_IPC_NAMESPACE_H

namespace wevtest {

/* Enters a new, empty IPC namespace; false (errno set) when not allowed. */
bool enterIpcNamespace();

}  // namespace wevtest

#endif
