/*
 * eid_list.h - lists of entry identifiers in insertion order.
 *
 * A list under construction is a vec_base with its first chunk of element
 * slots in the same allocation; further chunks are linked, so appends
 * never copy. The chain of elements (through next) is what callers walk.
 */
#ifndef WEV_STORE_SEARCH_EID_LIST_H
#define WEV_STORE_SEARCH_EID_LIST_H

struct eid_list {
  unsigned long eid;
  eid_list* next;
  eid_list* prev;
};

struct eid_chunk {
  int chunkCount;
  eid_list* elements;
  eid_chunk* nextChunk;
};

struct vec_base {
  int count;  // appended identifiers; removal does not lower it
  int chunkSize;
  eid_list* chunkEnd;
  eid_list* tail;
  eid_chunk* currentChunk;
  eid_chunk first;
};

int addToEidList(vec_base** list, unsigned long eid, bool checkDuplicates, bool* added, unsigned long chunkSize);
int removeFromEidList(vec_base** list, unsigned long eid);
bool eidInList(eid_list* chain, unsigned long eid);
int separate_eid_list_and_free_base(vec_base** list, eid_list** chain);
void free_vec_base(vec_base** list);

#endif
