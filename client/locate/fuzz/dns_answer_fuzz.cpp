// Fuzz target: a received DNS message as the locator checks and reads it,
// for every record type it asks for, as a locator answer and as a host
// description. The question is taken from the message itself, so that the
// check passes often enough for the record parsers to be reached.
#include "client/locate/locate_internal.h"

#include <cstddef>
#include <cstdint>

using namespace dirclient::locate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (uint16_t type : {kTypeSrv, kTypeTxt, kTypeCname}) {
    for (int transport : {LDAP_LOCATE_UDP_THEN_TCP, LDAP_LOCATE_UDP_ONLY}) {
      LocateState st;
      st.domain = "example.com";
      st.serviceName = "ldap";
      st.dns.transport = transport;
      Unpacker u(data, size, 12);
      std::string qname;
      if (size >= 2)
        st.dns.id = static_cast<uint16_t>(data[0] << 8 | data[1]);
      if (u.unpackDomain(&qname) == 0)
        st.dns.qname = qname;
      st.dns.qtype = type;
      if (acceptResponse(st, data, size) != 0)
        continue;
      parseResponse(st, nullptr, type);
      LDAPServerEntry *server = newEntry();
      if (server) {
        parseResponse(st, server, kTypeTxt);
        freeEntry(server);
      }
      redistributeLoad(st);
      freeList(st.found);
    }
  }
  return 0;
}
