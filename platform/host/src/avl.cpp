// Balanced binary trees (AVL) of caller records ordered by a comparator.
#include <stdlib.h>

#include "platform/host/src/srvutil_internal.h"

namespace {

// Each node keeps its subtree's height in avl_bf (an AVL tree of 2^40
// records is still less than 60 high).
int height(const Avlnode* n) { return n ? n->avl_bf : 0; }
// Positive when the right side is higher. Both heights are read from the children, so they must be
// up to date before this is called.
int balance(const Avlnode* n) { return height(n->avl_right) - height(n->avl_left); }

// Neither rotation updates avl_bf; rebalance recomputes the heights afterwards. The left child
// must exist.
Avlnode* rotateRight(Avlnode* n) {
  Avlnode* l = n->avl_left;
  n->avl_left = l->avl_right;
  l->avl_right = n;
  return l;
}
Avlnode* rotateLeft(Avlnode* n) {
  Avlnode* r = n->avl_right;
  n->avl_right = r->avl_left;
  r->avl_left = n;
  return r;
}

void fixBalance(Avlnode* n) {
  if (!n) return;
  int l = height(n->avl_left), r = height(n->avl_right);
  n->avl_bf = static_cast<signed char>(1 + (l > r ? l : r));
}

// Rebalances n after a change below it; returns the new subtree root.
Avlnode* rebalance(Avlnode* n) {
  fixBalance(n);
  if (balance(n) < -1) {
    // Inserting 3, 1, 2 leaves 3 with left child 1, which leans right. Turning 1 left puts 2 above
    // it, then turning 3 right makes 2 the root over 1 and 3. A single turn would leave the tree
    // uneven.
    if (balance(n->avl_left) > 0) n->avl_left = rotateLeft(n->avl_left);
    n = rotateRight(n);
  } else if (balance(n) > 1) {
    if (balance(n->avl_right) < 0) n->avl_right = rotateRight(n->avl_right);
    n = rotateLeft(n);
  } else {
    return n;
  }
  // The children's heights go first, since n's height is computed from them.
  fixBalance(n->avl_left);
  fixBalance(n->avl_right);
  fixBalance(n);
  return n;
}

int insert(Avlnode** root, void* data, AVL_CMP cmp, AVL_DUP dup) {
  if (!*root) {
    Avlnode* n = static_cast<Avlnode*>(calloc(1, sizeof(Avlnode)));
    // Running out of memory gives the same -1 as a refused duplicate.
    if (!n) return -1;
    n->avl_data = data;
    n->avl_bf = 1;
    *root = n;
    return 0;
  }
  int c = cmp(data, (*root)->avl_data);
  if (c == 0) {
    if (!dup) return -1;
    // dup gets the present record first, then the new one. It may run again for further equal
    // records lower down.
    int rc = dup((*root)->avl_data, data);
    if (rc != 0) return rc;
    c = 1;  // a duplicate that is accepted goes after the one present
  }
  int rc = insert(c < 0 ? &(*root)->avl_left : &(*root)->avl_right, data, cmp, dup);
  // After a failure nothing was linked in, so the heights on the path still hold.
  if (rc == 0) *root = rebalance(*root);
  return rc;
}

// Unlinks the leftmost node and hands it out through min with its old links, which the caller must
// overwrite. The path above it is rebalanced on the way back.
Avlnode* removeMin(Avlnode* n, Avlnode** min) {
  if (!n->avl_left) {
    *min = n;
    return n->avl_right;
  }
  n->avl_left = removeMin(n->avl_left, min);
  return rebalance(n);
}

Avlnode* remove(Avlnode* n, const void* key, AVL_CMP cmp, void** found) {
  if (!n) return nullptr;
  int c = cmp(key, n->avl_data);
  if (c < 0) {
    n->avl_left = remove(n->avl_left, key, cmp, found);
  } else if (c > 0) {
    n->avl_right = remove(n->avl_right, key, cmp, found);
  } else {
    *found = n->avl_data;
    // The links are saved before the node is freed; the record itself is not freed but goes back
    // through found.
    Avlnode* l = n->avl_left;
    Avlnode* r = n->avl_right;
    free(n);
    if (!r) return l;
    Avlnode* min = nullptr;
    // With two children, the smallest node on the right takes the removed one's place, which keeps
    // the order: removing 2 from 2 over 1 and 3 puts 3 over 1.
    r = removeMin(r, &min);
    min->avl_left = l;
    min->avl_right = r;
    return rebalance(min);
  }
  return rebalance(n);
}

int apply(Avlnode* n, AVL_APPLY fn, void* arg, int stop, int order) {
  if (!n) return 0;
  int rc;
  if (order == AVL_PREORDER && (rc = fn(n->avl_data, arg)) == stop) return rc;
  if ((rc = apply(n->avl_left, fn, arg, stop, order)) == stop && rc != 0) return rc;
  if (order == AVL_INORDER && (rc = fn(n->avl_data, arg)) == stop) return rc;
  if ((rc = apply(n->avl_right, fn, arg, stop, order)) == stop && rc != 0) return rc;
  if (order == AVL_POSTORDER && (rc = fn(n->avl_data, arg)) == stop) return rc;
  return 0;
}

}  // namespace

extern "C" {

int avl_dup_error(void*, void*) { return -1; }
int avl_dup_ok(void*, void*) { return 0; }

int avl_insert(Avlnode** root, void* data, AVL_CMP cmp, AVL_DUP dup) {
  if (!root || !cmp) return -1;
  return insert(root, data, cmp, dup);
}

void* avl_find(Avlnode* root, const void* key, AVL_CMP cmp) {
  while (root) {
    int c = cmp(key, root->avl_data);
    if (c == 0) return root->avl_data;
    root = c < 0 ? root->avl_left : root->avl_right;
  }
  return nullptr;
}

// The record now belongs to the caller; null means that no record matched.
void* avl_delete(Avlnode** root, const void* key, AVL_CMP cmp) {
  if (!root || !cmp) return nullptr;
  void* found = nullptr;
  *root = remove(*root, key, cmp, &found);
  return found;
}

int avl_apply(Avlnode* root, AVL_APPLY fn, void* arg, int stopcode, int order) {
  if (!fn) return -1;
  return apply(root, fn, arg, stopcode, order);
}

// Frees both subtrees before the node that links them. Without freefn the records stay with the
// caller; the result is the number of nodes freed.
int avl_free(Avlnode* root, AVL_FREE freefn) {
  if (!root) return 0;
  int n = avl_free(root->avl_left, freefn) + avl_free(root->avl_right, freefn);
  if (freefn) freefn(root->avl_data);
  free(root);
  return n + 1;
}

int avl_count(Avlnode* root) {
  return root ? 1 + avl_count(root->avl_left) + avl_count(root->avl_right) : 0;
}

}  // extern "C"
