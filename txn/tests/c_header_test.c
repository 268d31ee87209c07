/* The transaction API compiles as C and links from a C program. */
#include "txn/include/tran_api.h"
#include "txn/include/tran_extop.h" /* compiles as C too */

#include <string.h>

int main(void) {
  tran_conn_node *head = NULL;
  tran_conn_node *node = tran_api_conn_list_new(NULL);
  if (!node || tran_api_conn_list_insert(&head, node) != 0 || head != node) return 1;
  tran_api_conn_list_delete(head);
  return strcmp(tran_api_system_err(), "") == 0 && tran_api_system_maxnum() == 20 ? 0 : 1;
}
