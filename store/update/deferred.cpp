// Children waiting for their parent while rows are read in EID order.
#include "store/update/include/deferred.h"

// Lists already taken out belong to whoever took them, so only untaken ones are freed here.
deferred_t::~deferred_t() {
  for (auto& [parent, list] : lists_) delete list;
  lists_.clear();
  waiting.clear();
}

void deferred_t::add(long parent, long child) {
  auto it = lists_.find(parent);
  if (it == lists_.end()) it = lists_.emplace(parent, new std::vector<long>).first;
  it->second->push_back(child);
  waiting.insert(child);
}

// The caller owns the returned list and must delete it. Null means that no child waits for this
// parent.
std::vector<long>* deferred_t::get_and_remove_deferred_for(long parent) {
  auto it = lists_.find(parent);
  if (it == lists_.end()) return nullptr;
  std::vector<long>* list = it->second;
  lists_.erase(it);
  for (long child : *list) waiting.erase(child);
  return list;
}
