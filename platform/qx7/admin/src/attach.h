/*
 * attach.h - the process's one attachment to an instance (qxjoin), and
 * the connection server calls use: the attachment, else the current
 * instance's internal connection.
 */
#ifndef QX7ADMIN_ATTACH_H
#define QX7ADMIN_ATTACH_H

#include <libpq-fe.h>

#include <mutex>
#include <string>

#include "platform/qx7/admin/src/instance.h"

namespace qx7adm {

struct Attachment {
  PGconn* conn = nullptr;
  bool tcp = false;
  Instance inst;       // when local
  std::string user;    // role
};

// Held by every call that uses the attachment.
std::mutex& attachMutex();
Attachment& attachment();

// A connection for server work on database `db` ("postgres" for the
// instance): a new internal connection of the attached (local) or the
// current instance. Returns null with the code in *code (-1032 stopped,
// -9001, -9010, -9013).
PGconn* serverConnection(const std::string& db, Instance& in, int* code, std::string& err);

// Whether the shadow entry of user accepts password (root only).
bool shadowAccepts(const std::string& user, const std::string& password);
// Creates the role of an OS user, or sets its password (SCRAM verifier
// made here, never the clear text in SQL); administrators of the instance
// (its owner and its primary group) become SUPERUSER.
bool enrol(const Instance& in, const std::string& user, const std::string& password, std::string& err);

}  // namespace qx7adm

#endif
