// test_handlers.h - a handler set for the engine's tests: simple binds
// (anonymous, or the test administrator), searches that answer with
// entries named by their base, extended requests echoed back, the
// operations the daemon does not serve accepted, and a search that waits
// until the test lets it go.
#ifndef WEV_ADMIND_TESTS_TEST_HANDLERS_H
#define WEV_ADMIND_TESTS_TEST_HANDLERS_H

#include <atomic>

namespace admtest {

inline constexpr char kBase[] = "dc=example,dc=com";
inline constexpr char kAdminDn[] = "cn=admin,dc=example,dc=com";
inline constexpr char kAdminPw[] = "secret";
// A search with this base waits in its worker until releaseHeld().
inline constexpr char kHeldBase[] = "cn=held";

// Plugs the set into the dispatch; acceptOthers also lets modify, add,
// delete, modify DN and compare through (answered 0).
void install(bool acceptOthers);
void releaseHeld();
// Searches now waiting in kHeldBase.
int heldNow();
extern std::atomic<int> unbinds;

}  // namespace admtest

#endif
