// directory_peer.h - a small scripted LDAP server on loopback that plays one
// of the directory's own servers as a proxy sees it: binds get a programmed
// code; a base search of the root DSE gets an entry from a table; any other
// search gets a programmed result code and no entry; the user-type request
// names a programmed user type; the account-status request says "open";
// other extended requests get 53. Each connection is served on a thread of
// its own (a user-type answer can be held back); requests are recorded as "bind <dn>", "search <base>" or
// "ext <oid>". Messages are decoded and encoded with the library's BER codec.
#ifndef WEV_TESTS_SUPPORT_DIRECTORY_PEER_H
#define WEV_TESTS_SUPPORT_DIRECTORY_PEER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wevtest {

class ScriptedDirectoryPeer {
public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  explicit ScriptedDirectoryPeer(Attributes rootDse);
  // The root DSE our own servers announce to a proxy: naming contexts
  // o=example and cn=localhost, a server ID, not in configuration mode,
  // and the controls, extended operations and capabilities a proxy needs.
  static Attributes ourRootDse();
  ~ScriptedDirectoryPeer();
  ScriptedDirectoryPeer(const ScriptedDirectoryPeer &) = delete;
  ScriptedDirectoryPeer &operator=(const ScriptedDirectoryPeer &) = delete;

  bool ok() const { return listener_ >= 0; }
  int port() const { return port_; }
  std::vector<std::string> requests() const;

  std::atomic<int> bindCode{0};
  std::atomic<int> searchCode{0}; // searches other than the root DSE's
  std::string userType = "root_administrator"; // set before the first connection
  // While set, user-type requests wait for their answer.
  std::atomic<bool> holdUserType{false};

private:
  void serve();
  void serveConnection(int fd);
  std::string answer(const std::string &request);

  Attributes rootDse_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
  std::vector<std::thread> sessions_;
};

} // namespace wevtest

#endif
