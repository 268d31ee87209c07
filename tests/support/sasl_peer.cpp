// sasl_peer.cpp - the scripted bind-only LDAP server of the bind and referral tests.
#include "tests/support/sasl_peer.h"

#include "client/include/ber.h"
#include "client/include/digest.h"
#include "tests/support/ldap_wire.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace wevtest {

namespace {

// The first fber_printf leaves both the message and the response sequence open, so the optional
// parts can be appended before each is closed. A null serverCred leaves that field out, and an
// empty controlOid leaves out the whole controls element.
std::string bindResponse(long id, int code, const std::string *serverCred,
                         const std::string &controlOid, const std::string &controlValue) {
  BerElement *ber = fber_alloc();
  fber_printf(ber, "{it{ess", static_cast<int>(id), 0x61u, code, "", "");
  if (serverCred)
    fber_printf(ber, "to", 0x87u, serverCred->data(), static_cast<ber_len_t>(serverCred->size()));
  fber_printf(ber, "}");
  if (!controlOid.empty())
    fber_printf(ber, "t{{so}}", 0xA0u, controlOid.c_str(), controlValue.data(),
                static_cast<ber_len_t>(controlValue.size()));
  fber_printf(ber, "}");
  struct berval *bv = nullptr;
  fber_flatten(ber, &bv);
  std::string out(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  fber_free(ber);
  return out;
}

} // namespace

// The port is filled in before the thread starts. If listening fails, no thread is started and
// ok() stays false.
ScriptedSaslPeer::ScriptedSaslPeer(std::string challenge, std::string user, std::string secret)
    : challenge_(std::move(challenge)), user_(std::move(user)), secret_(std::move(secret)) {
  listener_ = listenOnLoopback(4, &port_);
  if (listener_ < 0)
    return;
  thread_ = std::thread([this] { serve(); });
}

// The order matters: stop_ is set before the join, and the listener is closed only after it, so
// the thread never works on a closed descriptor.
ScriptedSaslPeer::~ScriptedSaslPeer() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (listener_ >= 0)
    ::close(listener_);
}

void ScriptedSaslPeer::setResponseControl(const std::string &oid, const std::string &value) {
  std::lock_guard<std::mutex> g(mutex_);
  controlOid_ = oid;
  controlValue_ = value;
}

// Returns a copy taken under the lock, since the server thread may append while a test looks at
// the result.
std::vector<ScriptedSaslPeer::Bind> ScriptedSaslPeer::binds() const {
  std::lock_guard<std::mutex> g(mutex_);
  return binds_;
}

void ScriptedSaslPeer::serve() {
  acceptEach(listener_, stop_, [this](int fd) { serveConnection(fd); });
}

void ScriptedSaslPeer::serveConnection(int fd) {
  serveSession(fd, stop_, [this](const std::string &msg) { return answer(msg); });
}

// Runs on the server thread. A message that does not decode as a bind request gives an empty reply
// and is not recorded.
std::string ScriptedSaslPeer::answer(const std::string &request) {
  struct berval in = {static_cast<ber_len_t>(request.size()), const_cast<char *>(request.data())};
  BerElement *ber = fber_init2(&in);
  long id = 0, version = 0;
  char *dn = nullptr;
  ber_len_t len = 0;
  std::string reply;
  Bind b;
  if (ber && fber_scanf(ber, "{i", &id) != LBER_DEFAULT && fber_peek_tag(ber, &len) == 0x60 &&
      fber_scanf(ber, "{ia", &version, &dn) != LBER_DEFAULT) {
    b.version = static_cast<int>(version);
    b.dn = dn ? dn : "";
    std::free(dn);
    ber_tag_t tag = fber_peek_tag(ber, &len);
    struct berval v = {0, nullptr};
    if (tag == 0x80 && fber_scanf(ber, "o}", &v) != LBER_DEFAULT) {
      b.hasCredentials = true;
      b.credentials.assign(v.bv_val ? v.bv_val : "", v.bv_len);
    } else if (tag == 0xA3) {
      char *mech = nullptr;
      b.sasl = true;
      if (fber_scanf(ber, "{a", &mech) != LBER_DEFAULT)
        b.mechanism = mech ? mech : "";
      std::free(mech);
      // Absent credentials differ from empty ones: only absent ones get the challenge, while an
      // empty string is compared and gets 49.
      if (fber_peek_tag(ber, &len) == 0x04 && fber_scanf(ber, "o}}", &v) != LBER_DEFAULT) {
        b.hasCredentials = true;
        b.credentials.assign(v.bv_val ? v.bv_val : "", v.bv_len);
      } else {
        // Closes the SASL part and the bind request, so that the next peek stands where the
        // controls would follow.
        fber_scanf(ber, "}}");
      }
    }
    std::free(v.bv_val);
    b.hasControls = fber_peek_tag(ber, &len) == 0xA0;
    int code = 0;
    const std::string *cred = nullptr;
    if (b.sasl && b.mechanism == "CRAM-MD5") {
      if (!b.hasCredentials) {
        code = 14;
        cred = &challenge_;
      } else {
        unsigned char digest[16];
        char hex[33];
        hmac_md5(challenge_.data(), static_cast<int>(challenge_.size()), secret_.data(),
                 static_cast<int>(secret_.size()), digest);
        // For user "bob" the expected answer is "bob ", then the 32 hex digits; with bare_ set,
        // the digits alone.
        const std::string expected = bare_ ? std::string(pt(hex, digest)) : user_ + " " + pt(hex, digest);
        code = b.credentials == expected ? 0 : 49;
      }
    } else if (b.sasl && b.mechanism != "EXTERNAL") {
      code = 7;
    }
    // One lock covers reading the control and recording the bind. The bind is recorded before the
    // reply is returned, so a client that has its answer finds its bind in binds().
    std::lock_guard<std::mutex> g(mutex_);
    reply = bindResponse(id, code, cred, controlOid_, controlValue_);
    binds_.push_back(b);
  }
  fber_free(ber);
  return reply;
}

} // namespace wevtest
