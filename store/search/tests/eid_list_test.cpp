// Identifier lists: chunks, duplicates, removal, the compact copy.
#include <gtest/gtest.h>

#include <vector>

#include "store/search/include/eid_list.h"

namespace {

// Follows only the next links up to the null, so a null start gives an empty vector and the prev
// links need checks of their own.
std::vector<unsigned long> chain(eid_list* e) {
  std::vector<unsigned long> out;
  for (; e; e = e->next) out.push_back(e->eid);
  return out;
}

TEST(EidList, AppendsAcrossChunksInOrder) {
  vec_base* v = nullptr;
  std::vector<unsigned long> want;
  for (unsigned long i = 1; i <= 23; ++i) {
    bool added = false;
    // With chunks of 5, 23 elements fill four and leave three in a fifth, so the links have to
    // cross four chunk borders.
    ASSERT_EQ(0, addToEidList(&v, i * 7, false, &added, 5));
    EXPECT_TRUE(added);
    want.push_back(i * 7);
  }
  EXPECT_EQ(23, v->count);
  EXPECT_EQ(want, chain(v->first.elements));
  // Walking back from the tail gives the reverse order.
  std::vector<unsigned long> back;
  for (eid_list* e = v->tail; e; e = e->prev) back.push_back(e->eid);
  EXPECT_EQ(std::vector<unsigned long>(want.rbegin(), want.rend()), back);
  // Takes the pointer's address and nulls it, which makes the second call below one on an empty
  // list.
  free_vec_base(&v);
  EXPECT_EQ(nullptr, v);
  free_vec_base(&v);  // an empty list is accepted
}

TEST(EidList, DuplicatesAndRemoval) {
  vec_base* v = nullptr;
  bool added = true;
  // A null address is refused with 1, while the address of a null pointer, as in the next call,
  // starts a new list.
  EXPECT_EQ(1, addToEidList(nullptr, 1, false, &added, 10));
  ASSERT_EQ(0, addToEidList(&v, 4, true, &added, 2));
  // A duplicate is no error: the result is still 0 and only the flag tells that nothing was added.
  ASSERT_EQ(0, addToEidList(&v, 4, true, &added, 2));
  EXPECT_FALSE(added);
  ASSERT_EQ(0, addToEidList(&v, 4, false, &added, 2));  // without checking it is appended
  EXPECT_TRUE(added);
  ASSERT_EQ(0, addToEidList(&v, 9, true, &added, 2));
  EXPECT_EQ(3, v->count);
  EXPECT_EQ(1, removeFromEidList(&v, 4));  // the first holding 4, the head
  // Here 1 means removed and 0 not found, unlike addToEidList, where 0 is success.
  EXPECT_EQ(0, removeFromEidList(&v, 77));
  EXPECT_EQ(3, v->count);                  // removal keeps the count
  EXPECT_EQ((std::vector<unsigned long>{4, 9}), chain(v->first.elements));
  EXPECT_EQ(1, removeFromEidList(&v, 9));  // the tail
  EXPECT_EQ(1, removeFromEidList(&v, 4));  // now empty
  EXPECT_TRUE(chain(v->first.elements).empty());
  // Appending after everything was removed starts the chain again.
  ASSERT_EQ(0, addToEidList(&v, 12, true, &added, 2));
  ASSERT_EQ(0, addToEidList(&v, 13, true, &added, 2));
  EXPECT_EQ((std::vector<unsigned long>{12, 13}), chain(v->first.elements));
  EXPECT_TRUE(eidInList(v->first.elements, 13));
  EXPECT_FALSE(eidInList(v->first.elements, 4));
  eid_list* compact = nullptr;
  ASSERT_EQ(0, separate_eid_list_and_free_base(&v, &compact));
  EXPECT_EQ(nullptr, v);
  EXPECT_EQ((std::vector<unsigned long>{12, 13}), chain(compact));
  free(compact);
}

TEST(EidList, CompactCopyWithoutRemovedElements) {
  vec_base* v = nullptr;
  // The added flag is optional, so null may be passed for it.
  for (unsigned long i = 1; i <= 7; ++i) ASSERT_EQ(0, addToEidList(&v, i, false, nullptr, 3));
  EXPECT_EQ(1, removeFromEidList(&v, 5));
  eid_list* c = nullptr;
  ASSERT_EQ(0, separate_eid_list_and_free_base(&v, &c));
  EXPECT_EQ((std::vector<unsigned long>{1, 2, 3, 4, 6, 7}), chain(c));
  EXPECT_EQ(nullptr, c[0].prev);
  // The copy is one contiguous array, linked as well as indexable, so a single free releases it.
  EXPECT_EQ(&c[0], c[1].prev);
  free(c);
  EXPECT_EQ(1, separate_eid_list_and_free_base(nullptr, &c));
  vec_base* empty = nullptr;
  EXPECT_EQ(0, separate_eid_list_and_free_base(&empty, &c));
  // c still held the address freed above, so this null was written by the call for the empty list.
  EXPECT_EQ(nullptr, c);
}

}  // namespace
