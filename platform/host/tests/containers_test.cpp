// AVL trees, dynamic hashes and the named read-write locks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/host/include/srvutil.h"

namespace {

// Checks balanced trees, a hash table with duplicate keys and a read-write lock through their
// counts, return codes and visible fields. The trees are given addresses of the tests' own ints
// and are freed without a free function, so those ints must outlive them. Hash nodes come from the
// heap and go back through freeNode, while one running byte total is passed to the calls that grow
// or shrink the table. The lock test steers two threads by polling the lock's own counter of
// waiting writers.
int cmpInt(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  // Gives -1, 0 or 1: for x=2 and y=5 it is 0 - 1 = -1. A plain x - y could overflow when the
  // signs differ.
  return (x > y) - (x < y);
}

// Returns 0 for an empty tree and 1 for a leaf, and on the way up checks at each node that the two
// subtree heights differ by at most one.
int heightOf(Avlnode* n) {
  if (!n) return 0;
  int l = heightOf(n->avl_left), r = heightOf(n->avl_right);
  EXPECT_LE(abs(l - r), 1);
  return 1 + std::max(l, r);
}

TEST(Avl, InsertFindDeleteStayBalanced) {
  std::vector<int> keys(2000);
  for (int i = 0; i < 2000; ++i) keys[i] = i;
  // The fixed seed repeats the same insertion order on each run. The vector must not grow after
  // this, because the tree is given the addresses of its elements.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  Avlnode* root = nullptr;
  for (int& k : keys) ASSERT_EQ(avl_insert(&root, &k, cmpInt, avl_dup_error), 0);
  EXPECT_EQ(avl_count(root), 2000);
  // 2000 nodes need at least 11 levels, and the AVL rule keeps the height to about 1.44 times log2
  // of the count, which is just under 16.
  EXPECT_LE(heightOf(root), 16);
  int dup = 5;
  EXPECT_EQ(avl_insert(&root, &dup, cmpInt, avl_dup_error), -1);
  // Without a duplicate handler an equal key is refused with -1, as with avl_dup_error. A
  // handler's own nonzero result, such as the 7 below, is handed back to the caller.
  EXPECT_EQ(avl_insert(&root, &dup, cmpInt, nullptr), -1);
  auto reject7 = [](void*, void*) -> int { return 7; };
  EXPECT_EQ(avl_insert(&root, &dup, cmpInt, reject7), 7);
  EXPECT_EQ(avl_count(root), 2000);
  int key = 1234;
  EXPECT_EQ(*static_cast<int*>(avl_find(root, &key, cmpInt)), 1234);
  // Removes the 1000 even keys, so the odd ones from 1 to 1999 remain for the walks below.
  for (int k = 0; k < 2000; k += 2) {
    int* got = static_cast<int*>(avl_delete(&root, &k, cmpInt));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, k);
  }
  EXPECT_EQ(avl_delete(&root, &key, cmpInt), nullptr);  // 1234 is gone
  EXPECT_EQ(avl_count(root), 1000);
  // Called only for its balance checks, now that deletions have reshaped the tree.
  heightOf(root);
  std::vector<int> order;
  auto collect = [](void* d, void* arg) -> int {
    static_cast<std::vector<int>*>(arg)->push_back(*static_cast<int*>(d));
    return 0;
  };
  avl_apply(root, collect, &order, 80, AVL_INORDER);
  ASSERT_EQ(order.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // The callback returns the value also passed as the fourth argument, and avl_apply must hand it
  // back; the collecting callback above returns 0 and so sees all 1000 nodes.
  auto stopAt = [](void* d, void*) -> int { return *static_cast<int*>(d) == 101 ? 80 : 0; };
  EXPECT_EQ(avl_apply(root, stopAt, nullptr, 80, AVL_INORDER), 80);
  EXPECT_EQ(avl_free(root, nullptr), 1000);
}

TEST(Avl, AcceptedDuplicatesAreKept) {
  int a = 1, b = 1, c = 1;
  Avlnode* root = nullptr;
  EXPECT_EQ(avl_insert(&root, &a, cmpInt, avl_dup_ok), 0);
  EXPECT_EQ(avl_insert(&root, &b, cmpInt, avl_dup_ok), 0);
  EXPECT_EQ(avl_insert(&root, &c, cmpInt, avl_dup_ok), 0);
  EXPECT_EQ(avl_count(root), 3);
  avl_free(root, nullptr);
}

// calloc leaves the remaining fields zero. The key is duplicated because the caller's string may
// be gone while the node is still in the table, as in the loop that builds "key0" to "key4999".
dyn_hash_node* node(const char* key, int data) {
  auto* n = static_cast<dyn_hash_node*>(calloc(1, sizeof(dyn_hash_node)));
  n->key = strdup(key);
  n->data = reinterpret_cast<void*>(static_cast<intptr_t>(data));
  return n;
}

void freeNode(dyn_hash_node* n) {
  free(n->key);
  free(n);
}

TEST(DynHash, DuplicateKeysAndBytes) {
  dyn_hash_table* h = nullptr;
  long bytes = 0;
  ASSERT_EQ(dyn_hash_create_hash_table(&h, 1, 4, 256, 4, &bytes), 0);
  long empty = bytes;
  EXPECT_GT(empty, 0);
  dyn_hash_node* first = node("cn=a", 1);
  ASSERT_EQ(dyn_hash_put(h, first, &bytes, 0), 0);
  ASSERT_EQ(dyn_hash_put(h, node("CN=A", 2), &bytes, 0), 0);  // duplicate key
  for (int i = 0; i < 5000; ++i) {
    std::string k = "key" + std::to_string(i);
    ASSERT_EQ(dyn_hash_put(h, node(k.c_str(), i), &bytes, 1), 0);
  }
  EXPECT_EQ(dyn_hash_node_count(h), 5002);
  int withKey = 0;
  // A bucket may also hold nodes whose keys merely hash alike, so each key is compared before it
  // is counted.
  for (dyn_hash_node* x = dyn_hash_get_bucket(h, "cn=a"); x; x = x->next)
    if (strcasecmp(x->key, "cn=a") == 0) ++withKey;
  EXPECT_EQ(withKey, 2);
  long seen = 0;
  dyn_hash_iterator it;
  dyn_hash_iterator_init(h, &it);
  for (dyn_hash_node* x = dyn_hash_iterator_get_first(&it); x; x = dyn_hash_iterator_get_next(&it))
    ++seen;
  EXPECT_EQ(seen, 5002);
  long before = bytes;
  // With a null key the node pointer picks which of the two equal keys goes; "first" is freed here
  // and must not be used afterwards. The next call removes the other by key, and the third finds
  // none and gives -1.
  EXPECT_EQ(dyn_hash_delete(h, nullptr, first, &bytes, freeNode), 0);
  EXPECT_LT(bytes, before);
  EXPECT_EQ(dyn_hash_delete(h, "cn=a", nullptr, &bytes, freeNode), 0);
  EXPECT_EQ(dyn_hash_delete(h, "cn=a", nullptr, &bytes, freeNode), -1);
  EXPECT_EQ(dyn_hash_find(h, "key77") ? reinterpret_cast<intptr_t>(dyn_hash_find(h, "KEY77")->data) : -1, 77);
  dyn_hash_destroy_hash_table(h, &bytes, freeNode);
  EXPECT_EQ(bytes, 0);  // every byte reported is reported back
}

TEST(RdbmLock, ReadersShareWritersExcludeAndAreNotStarved) {
  rdbm_lock lock;
  ASSERT_EQ(rdbm_lock_init(&lock, "rdbm_acl_lock"), 0);
  EXPECT_STREQ(lock.name, "rdbm_acl_lock");
  ASSERT_EQ(_rdbm_rd_lock(&lock), 0);
  ASSERT_EQ(_rdbm_rd_lock(&lock), 0);  // readers share
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    _rdbm_wr_lock(&lock);
    wrote = true;
    _rdbm_wr_unlock(&lock);
  });
  while (true) {  // wait until the writer is queued
    // The counter is read under the lock's own mutex because the writer thread changes it.
    pthread_mutex_lock(&lock.mutex);
    int waiting = lock.writers_waiting;
    pthread_mutex_unlock(&lock.mutex);
    if (waiting) break;
    std::this_thread::yield();
  }
  std::atomic<bool> lateReader{false};
  std::thread reader([&] {
    _rdbm_rd_lock(&lock);  // must queue behind the writer
    // Records whether the writer had finished when this reader got in. If readers could pass a
    // waiting writer, it could join the two read locks still held and record false.
    lateReader = wrote.load();
    _rdbm_rd_unlock(&lock);
  });
  EXPECT_FALSE(wrote.load());
  // Both read locks must be released before the joins, or the writer, and the reader behind it,
  // would wait forever.
  _rdbm_rd_unlock(&lock);
  _rdbm_rd_unlock(&lock);
  writer.join();
  reader.join();
  EXPECT_TRUE(wrote.load());
  EXPECT_TRUE(lateReader.load());
  rdbm_lock_destroy(&lock);
}

}  // namespace
