/*
 * osprocess.h - starting programs through the script runner, stopping a
 * process by its number and asking whether a number is a given program.
 *
 * No shell takes part: the script runner is executed directly with its
 * arguments as a vector. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSPROCESS_H
#define WEV_OSSUPPORT_OSPROCESS_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* Answers of isProcessStarted. "Unknown" is true as a boolean, so that a
 * caller that only tests the answer does not start a second copy of a
 * program it could not check. */
enum os_process_state {
  OS_PROCESS_NOT_RUNNING = 0,
  OS_PROCESS_RUNNING = 1,
  OS_PROCESS_UNKNOWN = -1
};

/* Runs <directory>/scriptrunner with the blank- or tab-separated words of
 * `arguments` as its arguments, its output discarded, and waits for it.
 * Returns its wait status (0 for exit code 0, 256 times the exit code for
 * another normal end; 127 * 256 when the runner is missing, 126 * 256 when
 * it cannot be executed), -1 when no process could be made, 89 for a null
 * argument or one holding a shell metacharacter (a blank or tab in the
 * directory too). */
WEV_EXPORT int startProcess(const char *directory, const char *arguments);

/* Asks the process to end (SIGTERM), waits up to ten seconds and then
 * kills it (SIGKILL). 0 the process was signalled, -1 no such process or
 * not allowed, 89 a text that is null, holds a metacharacter or does not
 * begin with a positive process number. */
WEV_EXPORT int stopProcess(const char *number);

/* The same for a process that must run `program` (as isProcessStarted
 * tests it), waiting `graceMillis` (<= 0: ten seconds) before the kill.
 * 32 when the number is not that program's process, 80 when that cannot
 * be established; nothing is signalled then. */
WEV_EXPORT int stopProgramProcess(const char *number, const char *program, int graceMillis);

/* Whether process `number` runs `program`, compared by the first 8
 * characters of the program's name: OS_PROCESS_RUNNING, _NOT_RUNNING (also
 * for a null argument or one holding a metacharacter, blank or tab), or
 * _UNKNOWN when the process exists but what it runs cannot be read. */
WEV_EXPORT int isProcessStarted(const char *number, const char *program);

WEV_EXTERN_C_END

#endif
