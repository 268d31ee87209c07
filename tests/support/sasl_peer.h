// sasl_peer.h - a small scripted LDAP server on loopback for the tests of
// binds: it answers bind requests only, records each one as it arrived,
// and plays the server's side of a CRAM-MD5 exchange (RFC 2195): an empty
// CRAM-MD5 bind gets result 14 with the challenge; the answer
// "<user> <hex HMAC-MD5 of the challenge keyed with the secret>" gets 0,
// any other answer 49 (with expectBareDigest, the answer is the hex digest
// alone: the bind DN names the user, as this suite's server has it). Simple and EXTERNAL binds get 0, other mechanisms
// 7. Messages are decoded and encoded with the library's BER codec.
#ifndef WEV_TESTS_SUPPORT_SASL_PEER_H
#define WEV_TESTS_SUPPORT_SASL_PEER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wevtest {

class ScriptedSaslPeer {
public:
  struct Bind {
    int version = 0;
    std::string dn;
    bool sasl = false;
    std::string mechanism;
    bool hasCredentials = false;
    std::string credentials; // the SASL credentials or the simple password
    bool hasControls = false;
  };

  ScriptedSaslPeer(std::string challenge, std::string user, std::string secret);
  ~ScriptedSaslPeer();
  ScriptedSaslPeer(const ScriptedSaslPeer &) = delete;
  ScriptedSaslPeer &operator=(const ScriptedSaslPeer &) = delete;

  bool ok() const { return listener_ >= 0; }
  // Bind responses from now on carry this response control.
  void setResponseControl(const std::string &oid, const std::string &value);
  void expectBareDigest() { bare_ = true; }
  int port() const { return port_; }
  std::vector<Bind> binds() const;

private:
  void serve();
  void serveConnection(int fd);
  std::string answer(const std::string &request);

  std::string challenge_, user_, secret_;
  std::string controlOid_, controlValue_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> bare_{false};
  mutable std::mutex mutex_;
  std::vector<Bind> binds_;
  std::thread thread_;
};

} // namespace wevtest

#endif
