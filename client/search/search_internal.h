// search_internal.h - the encoder of a search request that the request
// builders of the library share (a plain search and a search by URL).
#ifndef WEV_CLIENT_SEARCH_INTERNAL_H
#define WEV_CLIENT_SEARCH_INTERNAL_H

#include "client/include/ldap_search.h"

namespace dirclient::search {

struct Request {
  const char *base;
  int scope;
  int deref;
  int sizelimit;
  int timelimit;
  int attrsonly;
  const char *filter;
  char **attrs;
  LDAPControl **controls; // written only when the list is not empty
};

// Writes the whole LDAPMessage of a search with message id `id`: 0, 83
// for an encoding failure or 87 for a filter that cannot be encoded.
int encodeRequest(BerElement *ber, int id, const Request &req);

} // namespace dirclient::search

#endif
