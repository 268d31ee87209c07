/*
 * osstatus.h - the status codes of the OS utility library.
 *
 * Operations that return a status use these LDAP result codes, so that the
 * administration tools can pass them on unchanged. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSSTATUS_H
#define WEV_OSSUPPORT_OSSTATUS_H

enum os_status {
  OS_SUCCESS = 0,
  OS_IS_DIRECTORY = 19,      /* a directory where a file is needed */
  OS_NO_SUCH_OBJECT = 32,    /* the file or account does not exist */
  OS_INVALID_CREDENTIALS = 49,
  OS_NO_ACCESS = 50,         /* the file cannot be reached */
  OS_UNAVAILABLE = 52,       /* a port is in use or out of range */
  OS_UNWILLING = 53,         /* a table cannot be opened for reading */
  OS_ALREADY_EXISTS = 68,    /* a table already lists the name or id */
  OS_OTHER = 80,
  OS_PARAM_ERROR = 89,       /* a null or unacceptable argument */
  OS_NO_MEMORY = 90          /* a text could not be built */
};

#endif
