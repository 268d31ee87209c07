/*
 * clpsession.h - the session of the command-line processor: one back-end
 * process per script run holds the database connection, so the separate
 * `qx7` runs of one script share it.
 *
 * The back end listens on the abstract socket
 * "qx7clp.<uid>.<parent pid>.<parent start time>" (the parent being the
 * script's shell, the parent of every `qx7` run) and serves only peers of
 * the same uid whose parent is that process (SO_PEERCRED). It ends at
 * `terminate`, when the parent exits, or after an hour idle; credentials
 * stay in its memory only.
 */
#ifndef QX7ADMIN_CLPSESSION_H
#define QX7ADMIN_CLPSESSION_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qx7adm {

struct ClpRequest {
  std::vector<std::string> parts;  // parts[0] is the kind
};
struct ClpReply {
  int exitCode = 0;
  std::string output;
};

// The session's socket name for this process (parent = getppid()), and
// for the children of `parent`.
std::string sessionName();
std::string sessionNameFor(pid_t parent);

enum class SessionCall {
  Done,       // the back end answered
  NoSession,  // nothing listens under the name (or the call broke)
  Refused     // something else listens there: nothing was sent to it
};
// Sends a request to the running session, after checking that the listener
// is a back end of this program run by this user (SO_PEERCRED): the
// request may hold a password. For "terminate" it returns once the back
// end has exited.
SessionCall sessionCall(const ClpRequest& req, ClpReply& reply);
// Starts a back end that serves `serve` (in a forked child) and returns
// once it listens; false when it could not.
bool startSession(const std::function<ClpReply(const ClpRequest&, bool& end)>& serve);

}  // namespace qx7adm

#endif
