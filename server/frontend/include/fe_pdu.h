/*
 * fe_pdu.h - the front end's reading of LDAP messages: where one message
 * ends in a byte stream (with the configured maximum) and the decoding of
 * one whole message into a request. Pure functions over bytes, so that the
 * listener, the tests and the fuzz target share them.
 */
#ifndef WEV_HOST_FRONTEND_FE_PDU_H
#define WEV_HOST_FRONTEND_FE_PDU_H

#include <stddef.h>

#include <string>
#include <vector>

namespace frontend {

// Results of pdu_frame.
enum FrameResult {
  FRAME_NEED_MORE = 0,   // not yet a whole message
  FRAME_COMPLETE = 1,    // *total bytes form one message
  FRAME_MALFORMED = -1,  // not an LDAP message
  FRAME_TOO_LARGE = -2   // its length is past the maximum
};

// Looks at the start of buf: a message is a SEQUENCE (0x30) with a
// definite length of at most four length octets; its whole size may not
// exceed maxBytes.
FrameResult pdu_frame(const unsigned char* buf, size_t len, size_t maxBytes, size_t* total);

struct FeControl {
  std::string oid;
  bool critical = false;
  bool hasValue = false;
  std::string value;
};

struct FeMod {
  int op = 0;  // 0 add, 1 delete, 2 replace, 3 increment
  std::string type;
  std::vector<std::string> values;
};

// One decoded request. Which members are set depends on tag.
struct FeRequest {
  int msgid = 0;
  unsigned tag = 0;  // the protocol-op tag (0x60 bind ... 0x77 extended)
  std::vector<FeControl> controls;
  std::string dn;  // bind name, base, entry or target DN as sent
  // bind
  int version = 0;
  int method = 0;  // 128 simple, 163 SASL
  std::string credentials;
  bool hasCredentials = false;
  std::string mechanism;
  // search
  int scope = 0, deref = 0, sizeLimit = 0, timeLimit = 0, attrsOnly = 0;
  std::string filter;  // the filter as text
  std::vector<std::string> attrs;
  // modify, add (the attributes of the entry as adds)
  std::vector<FeMod> mods;
  // modify DN
  std::string newRdn;
  int deleteOldRdn = 0;
  bool hasNewSuperior = false;
  std::string newSuperior;
  // compare
  std::string type;
  std::string value;
  // abandon
  int abandonId = 0;
  // extended
  std::string oid;
  bool hasValue = false;
  // extended value in value
  // A search whose filter has more than kMaxFilterTerms terms: its filter
  // was skipped, not read, and the search is refused.
  bool filterTooLarge = false;
  size_t pduBytes = 0;  // the size of the message
};

// Results of pdu_decode.
enum DecodeResult {
  DECODE_OK = 0,
  DECODE_MALFORMED = -1,    // no usable message: close the connection
  DECODE_UNKNOWN_OP = -2    // well formed, but an operation we do not know
};

// Deepest nesting of and, or and not in a search filter.
constexpr int kMaxFilterDepth = 100;
// Most terms (simple filters, and, or and not) in a search filter. Real
// clients stay far below it (a group of a few thousand members looked up
// in one OR); the store's SQL for more would pass the database's 65,535
// bind parameters anyway.
constexpr long kMaxFilterTerms = 10000;

// Decodes one whole message (as pdu_frame delimited it).
DecodeResult pdu_decode(const char* buf, size_t len, FeRequest* out);

// A filter as text (RFC 4515 escapes) from its encoding; false when the
// encoding is not a filter.
bool filter_to_text(const char* buf, size_t len, std::string* out);

}  // namespace frontend


namespace frontend {

// The value of the paged-results control: SEQUENCE { size, cookie }.
bool decode_paged_control(const std::string& value, int* size, std::string* cookie);

// The value of the server-side sort request control.
struct SortKeySpec {
  std::string type;
  std::string rule;
  bool reverse = false;
};
bool decode_sort_control(const std::string& value, std::vector<SortKeySpec>* keys);

// The value of the group control: SEQUENCE { ENUMERATED normalized (0 or
// 1), SEQUENCE OF OCTET STRING group DNs }.
bool decode_group_control(const std::string& value, bool* normalized, std::vector<std::string>* groups);

}  // namespace frontend

#endif  // WEV_HOST_FRONTEND_FE_PDU_H
