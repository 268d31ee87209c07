// eid_list.cpp - chunked lists of entry identifiers.
#include "store/search/include/eid_list.h"

#include <stdlib.h>

// Keeps entry identifiers in a doubly linked chain whose elements lie in fixed-size chunks, so
// growing never moves an element. The first allocation holds the header and the first chunk, and
// later chunks hang off it. Slots are used in order and not reused after a removal.
// separate_eid_list_and_free_base turns the chain into one plain block and frees the rest. Running
// out of memory is reported as 90.
int addToEidList(vec_base** list, unsigned long eid, bool checkDuplicates, bool* added, unsigned long chunkSize) {
  if (added) *added = false;
  if (!list) return 1;
  vec_base* v = *list;
  if (v && checkDuplicates && eidInList(v->first.elements, eid)) return 0;
  if (chunkSize == 0) chunkSize = 1;
  eid_list* slot;
  if (!v) {
    v = static_cast<vec_base*>(calloc(1, sizeof(vec_base) + chunkSize * sizeof(eid_list)));
    if (!v) return 90;
    // Fixed by the first call; a different chunkSize in later calls has no effect.
    v->chunkSize = static_cast<int>(chunkSize);
    v->first.elements = reinterpret_cast<eid_list*>(v + 1);
    v->currentChunk = &v->first;
    v->chunkEnd = v->first.elements + chunkSize - 1;
    *list = v;
    slot = v->first.elements;
    slot->prev = nullptr;
  } else {
    if (v->currentChunk->chunkCount == v->chunkSize) {
      auto* c = static_cast<eid_chunk*>(calloc(1, sizeof(eid_chunk) + v->chunkSize * sizeof(eid_list)));
      if (!c) {
        // A failed extension frees the whole list and sets the caller's pointer to null.
        free_vec_base(list);
        return 90;
      }
      c->elements = reinterpret_cast<eid_list*>(c + 1);
      v->currentChunk->nextChunk = c;
      v->currentChunk = c;
      v->chunkEnd = c->elements + v->chunkSize - 1;
    }
    // The next unused slot; linked after the last element still listed.
    eid_list* base = v->currentChunk == &v->first ? reinterpret_cast<eid_list*>(v + 1) : v->currentChunk->elements;
    // The chain's head moves when the first element is removed, so slots are counted from the
    // start of the block: after three adds and one removal the next slot is still index 3.
    slot = base + v->currentChunk->chunkCount;
    slot->prev = v->tail;
    if (v->tail)
      v->tail->next = slot;
    else
      v->first.elements = slot;
  }
  slot->eid = eid;
  slot->next = nullptr;
  v->tail = slot;
  ++v->count;
  ++v->currentChunk->chunkCount;
  if (added) *added = true;
  return 0;
}

// Unlinks the first match only and returns 1, or 0 if there is none. The slot's memory stays with
// its chunk.
int removeFromEidList(vec_base** list, unsigned long eid) {
  if (!list || !*list) return 0;
  vec_base* v = *list;
  for (eid_list* e = v->first.elements; e; e = e->next) {
    if (e->eid != eid) continue;
    if (e->prev)
      e->prev->next = e->next;
    else
      v->first.elements = e->next;
    if (e->next)
      e->next->prev = e->prev;
    else
      v->tail = e->prev;
    return 1;
  }
  return 0;
}

bool eidInList(eid_list* chain, unsigned long eid) {
  for (eid_list* e = chain; e; e = e->next)
    if (e->eid == eid) return true;
  return false;
}

int separate_eid_list_and_free_base(vec_base** list, eid_list** chain) {
  if (!list || !chain) return 1;
  *chain = nullptr;
  if (!*list) return 0;
  vec_base* v = *list;
  int n = 0;
  // Counted by walking, because the list's own count is not lowered by removals.
  for (eid_list* e = v->first.elements; e; e = e->next) ++n;
  if (n == 0) {
    free_vec_base(list);
    return 0;
  }
  auto* out = static_cast<eid_list*>(calloc(n, sizeof(eid_list)));
  if (!out) return 90;
  int i = 0;
  for (eid_list* e = v->first.elements; e; e = e->next, ++i) {
    out[i].eid = e->eid;
    out[i].prev = i ? &out[i - 1] : nullptr;
    out[i].next = i + 1 < n ? &out[i + 1] : nullptr;
  }
  free_vec_base(list);
  *chain = out;
  return 0;
}

void free_vec_base(vec_base** list) {
  if (!list || !*list) return;
  eid_chunk* c = (*list)->first.nextChunk;
  while (c) {
    eid_chunk* n = c->nextChunk;
    free(c);
    c = n;
  }
  // Freed last: this block contains the header that led to the other chunks.
  free(*list);
  *list = nullptr;
}
