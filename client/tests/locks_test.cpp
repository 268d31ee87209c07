// The library-wide locks: created once whoever comes first, and each lock
// and unlock succeeds; a lock really excludes other threads.
#include "client/include/ldap_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(GlobalLocks, EachLockAndUnlockSucceedsBeforeAnyInit) {
  using Fn = int (*)();
  struct {
    Fn lock, unlock;
  } pairs[] = {{ldap_lock_sasl_pb_mutex, ldap_unlock_sasl_pb_mutex},
               {ldap_lock_def_ld_mutex, ldap_unlock_def_ld_mutex},
               {ldap_lock_ssl_mutex, ldap_unlock_ssl_mutex},
               {ldap_lock_xlate_mutex, ldap_unlock_xlate_mutex}};
  for (auto &p : pairs) {
    // No init call comes first here, so a lock has to see to its own creation.
    EXPECT_EQ(0, p.lock());
    EXPECT_EQ(0, p.unlock());
  }
}

TEST(GlobalLocks, ConcurrentInitAndMutualExclusion) {
  std::vector<std::thread> threads;
  std::atomic<int> inside{0}, maxInside{0};
  // A plain long on purpose: only the lock protects it, so lost updates would leave it below 8 *
  // 2000 = 16000.
  long counter = 0;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // All eight threads may call this at once, and each call must report success.
      EXPECT_EQ(0, ldap_init_all_global_mutex());
      for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(0, ldap_lock_xlate_mutex());
        // Counts the threads between lock and unlock; a second one inside would make this 2 and
        // raise the maximum above 1.
        int now = ++inside;
        if (now > maxInside)
          maxInside = now;
        ++counter;
        --inside;
        ASSERT_EQ(0, ldap_unlock_xlate_mutex());
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(1, maxInside.load());
  EXPECT_EQ(8 * 2000, counter);
}

} // namespace
