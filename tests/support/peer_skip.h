// peer_skip.h - the one way a test may skip: a peer it needs (a program or
// module of another product, a facility of the machine) is not installed.
//
// Every such skip carries kPeerAbsent in its message, and test.sh fails the
// run for any skip whose message lacks it. A peer that is installed but
// does not start is a failure, never a skip; so is a missing privilege
// (the tests run as root).
//
//   wevtest::SlapdPeer peer;
//   WEV_REQUIRE_SLAPD(peer);                      // skip, fail or go on
//   if (!wevtest::DnsPeer::available()) WEV_SKIP_PEER_ABSENT("dnsmasq");
#ifndef WEV_TESTS_SUPPORT_PEER_SKIP_H
#define WEV_TESTS_SUPPORT_PEER_SKIP_H

#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

namespace wevtest {

// The marker test.sh looks for in the message of every skipped test.
inline constexpr char kPeerAbsent[] = "[peer absent] ";

} // namespace wevtest

// Ends the test as skipped because the named peer is not installed here.
#define WEV_SKIP_PEER_ABSENT(peer) GTEST_SKIP() << ::wevtest::kPeerAbsent << (peer)

// Goes on when the peer started; skips when it is not installed; otherwise
// fails with why (the peer is there but did not start).
#define WEV_REQUIRE_PEER(started, installed, peer, why)                                          \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_                                                                   \
  if (started)                                                                                    \
    ;                                                                                             \
  else if (!(installed))                                                                          \
    WEV_SKIP_PEER_ABSENT(peer);                                                                   \
  else                                                                                            \
    GTEST_FAIL() << (peer) << " did not start: " << (why)

// The same for a SlapdPeer (or a pointer to one).
#define WEV_REQUIRE_SLAPD(p)                                                                      \
  WEV_REQUIRE_PEER(::wevtest::peerOk(p), ::wevtest::SlapdPeer::available(), "slapd",              \
                   ::wevtest::peerError(p))

namespace wevtest {

inline bool peerOk(const SlapdPeer &p) { return p.ok(); }
inline bool peerOk(const SlapdPeer *p) { return p && p->ok(); }
inline std::string peerError(const SlapdPeer &p) { return p.error(); }
inline std::string peerError(const SlapdPeer *p) { return p ? p->error() : "no peer"; }

} // namespace wevtest

#endif
