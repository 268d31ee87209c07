/*
 * deferred.h - children waiting for their parent.
 *
 * Readers that walk (EID, parent EID) rows in EID order must handle each
 * entry after its parent; an entry moved under a parent created after it
 * arrives first. deferred_t keeps such children until their parent has
 * been handled and gives them back parent by parent.
 */
#ifndef WEV_STORE_UPDATE_DEFERRED_H
#define WEV_STORE_UPDATE_DEFERRED_H

#include <map>
#include <set>
#include <vector>

class deferred_t {
 public:
  deferred_t() = default;
  ~deferred_t();
  deferred_t(const deferred_t&) = delete;
  deferred_t& operator=(const deferred_t&) = delete;

  // Files child under parent (after the children already waiting there).
  void add(long parent, long child);
  // The children waiting for parent, in the order they were added, or
  // null; the caller deletes the list.
  std::vector<long>* get_and_remove_deferred_for(long parent);

  // Every child that waits for some parent.
  std::set<long> waiting;

 private:
  std::map<long, std::vector<long>*> lists_;
};

#endif
