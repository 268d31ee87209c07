// Framing and decoding of LDAP messages over the client library's BER
// codec. Every nested element is read inside the bounds of its parent: the
// element's end is narrowed while its contents are read, so a length that
// claims more than its parent holds is malformed, never a read past it.
#include "server/frontend/include/fe_pdu.h"

#include <ctype.h>
#include <string.h>

#include "client/include/ber.h"

namespace frontend {

// Finds the end of a message in a buffer and decodes it into a request. pdu_frame judges by the
// tag and length octets alone and sets total only when the whole message is there; pdu_decode then
// reads message id, operation and controls. The helpers share one Reader, whose position and
// current end are the state, so a successful enter is paired with a leave before reading goes on
// in the parent. Search filters are rebuilt as text under limits on depth and terms. The control
// decoders run the same Reader over a control's value. A decoder that fails may leave its outputs
// partly filled.
FrameResult pdu_frame(const unsigned char* buf, size_t len, size_t maxBytes, size_t* total) {
  if (len < 1) return FRAME_NEED_MORE;
  if (buf[0] != 0x30) return FRAME_MALFORMED;
  if (len < 2) return FRAME_NEED_MORE;
  size_t header = 2, body = 0;
  unsigned char l0 = buf[1];
  // Short form: the octet is the length itself, so 30 0c means 12 octets of contents and a total
  // of 14.
  if (l0 < 0x80) {
    body = l0;
  } else {
    // Long form: the low seven bits count the length octets that follow. For 30 82 01 00, n is 2,
    // body becomes 0x0100 = 256, header is 4 and the total is 260.
    size_t n = l0 & 0x7f;
    // Indefinite lengths are not LDAP; more than four octets is never a
    // size we accept.
    if (n == 0 || n > 4) return n == 0 ? FRAME_MALFORMED : FRAME_TOO_LARGE;
    // The length octets themselves may not have arrived yet; reading them now would run past len.
    if (len < 2 + n) return FRAME_NEED_MORE;
    for (size_t i = 0; i < n; ++i) body = (body << 8) | buf[2 + i];
    header = 2 + n;
  }
  // Tested before asking for more, so a message over the limit is refused from its header, without
  // waiting for its contents. The limit covers header and contents together.
  if (body > maxBytes || header + body > maxBytes) return FRAME_TOO_LARGE;
  if (len < header + body) return FRAME_NEED_MORE;
  *total = header + body;
  return FRAME_COMPLETE;
}

namespace {

// A reader over one BerElement; Sub narrows it to an element's contents.
class Reader {
 public:
  explicit Reader(BerElement* ber) : ber_(ber) {}

  bool atEnd() const { return ber_->ptr >= ber_->end; }

  // Does not move the position. At the end of the current element it gives LBER_DEFAULT, which
  // matches no real tag, so an optional last field can be tested for without a separate atEnd.
  ber_tag_t peek() {
    if (atEnd()) return LBER_DEFAULT;
    ber_len_t len = 0;
    return ber_peek_tag(ber_, &len);
  }

  // Enters the constructed element with tag (LBER_DEFAULT: any); *tagOut
  // gets the tag seen.
  bool enter(ber_tag_t tag, char** savedEnd, char** contentEnd, ber_tag_t* tagOut = nullptr) {
    ber_len_t len = 0;
    ber_tag_t t = ber_skip_tag(ber_, &len);
    if (t == LBER_DEFAULT || (tag != LBER_DEFAULT && t != tag)) return false;
    if (tagOut) *tagOut = t;
    *savedEnd = ber_->end;
    *contentEnd = ber_->ptr + len;
    // From here atEnd means the end of this element, which is what the loops over its members rely
    // on.
    ber_->end = *contentEnd;
    return true;
  }

  // Leaves an element entered with enter: the rest of its contents are
  // skipped when skipRest, else they must be used up.
  bool leave(char* savedEnd, char* contentEnd, bool skipRest = false) {
    // On failure the end stays narrowed to the inner element. Callers then give up the whole
    // decode; only the search filter recovers, through rewind.
    if (!skipRest && ber_->ptr != contentEnd) return false;
    ber_->ptr = contentEnd;
    ber_->end = savedEnd;
    return true;
  }

  // Takes the contents as raw octets under whatever tag is asked for, so it serves for implicitly
  // tagged fields too. Zero octets inside are kept, since the length comes from the element.
  bool string(ber_tag_t tag, std::string* out) {
    ber_len_t len = 0;
    ber_tag_t t = ber_skip_tag(ber_, &len);
    if (t == LBER_DEFAULT || t != tag) return false;
    out->assign(ber_->ptr, len);
    ber_->ptr += len;
    return true;
  }

  bool integer(ber_tag_t tag, long* out) {
    if (peek() != tag) return false;
    ber_len_t len = 0;
    ber_peek_tag(ber_, &len);
    // At most four octets, so the value lies within 32 signed bits and the callers' casts from
    // long to int lose nothing. Empty contents are refused.
    if (len < 1 || len > 4) return false;
    return ber_get_int(ber_, out) != LBER_DEFAULT;
  }

  bool boolean(ber_tag_t tag, int* out) {
    long v = 0;
    if (peek() != tag) return false;
    ber_len_t len = 0;
    ber_peek_tag(ber_, &len);
    // Exactly one octet, and any nonzero value counts as true: 01 and ff both give 1.
    if (len != 1 || ber_get_int(ber_, &v) == LBER_DEFAULT) return false;
    *out = v != 0;
    return true;
  }

  bool skip() { return ber_skip_element(ber_) != -1; }

  const char* ptr() const { return ber_->ptr; }

  // A place to come back to (the reading position and the element's end).
  struct Mark {
    char* ptr;
    // The end is needed as well as the position: a read that failed deep inside nested elements
    // has left it narrowed to one of them.
    char* end;
  };
  Mark mark() const { return {ber_->ptr, ber_->end}; }
  void rewind(const Mark& m) {
    ber_->ptr = m.ptr;
    ber_->end = m.end;
  }

  // Counts each read_filter call, the and, or and not nodes included: (&(a=1)(!(b=2))) is 4 terms.
  // It runs over the Reader's whole life, not per nesting level.
  long terms = 0;         // filter terms read so far
  // Tells a filter that is merely too big from a malformed one; both make read_filter return
  // false.
  bool tooManyTerms = false;

 private:
  BerElement* ber_;
};

// RFC 4515 escapes for a value in filter text.
void append_escaped(std::string* out, const std::string& v) {
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : v) {
    // The value a*b becomes a\2ab, so the star cannot be taken for a wildcard when the text is
    // parsed again. Octets from 0x80 up pass unchanged.
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c < 0x20 || c == 0x7f) {
      out->push_back('\\');
      out->push_back(hex[c >> 4]);
      out->push_back(hex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

// An attribute description may not carry the characters of filter syntax.
bool valid_type(const std::string& t) {
  if (t.empty()) return false;
  // The unsigned type matters: isalnum is undefined for the negative values a plain char may hold.
  for (unsigned char c : t)
    if (!(isalnum(c) || c == '-' || c == ';' || c == '.' || c == '_')) return false;
  return true;
}

bool read_filter(Reader& r, int depth, std::string* out);

bool read_filter_set(Reader& r, int depth, char op, std::string* out) {
  char *saved, *end;
  // Any tag is accepted because read_filter has already chosen this function by the tag.
  if (!r.enter(LBER_DEFAULT, &saved, &end)) return false;
  out->push_back('(');
  out->push_back(op);
  // An empty set passes and gives (&) or (|).
  while (!r.atEnd())
    if (!read_filter(r, depth + 1, out)) return false;
  out->push_back(')');
  return r.leave(saved, end);
}

bool read_ava(Reader& r, const char* op, std::string* out) {
  char *saved, *end;
  std::string type, value;
  // The type is checked before anything is written, as it goes into the text unescaped while the
  // value is escaped.
  if (!r.enter(LBER_DEFAULT, &saved, &end) || !r.string(LBER_OCTETSTRING, &type) ||
      !r.string(LBER_OCTETSTRING, &value) || !valid_type(type))
    return false;
  *out += "(" + type + op;
  append_escaped(out, value);
  out->push_back(')');
  return r.leave(saved, end);
}

bool read_substrings(Reader& r, std::string* out) {
  char *saved, *end, *saved2, *end2;
  std::string type;
  if (!r.enter(LBER_DEFAULT, &saved, &end) || !r.string(LBER_OCTETSTRING, &type) ||
      !valid_type(type) || !r.enter(LBER_SEQUENCE, &saved2, &end2))
    return false;
  *out += "(" + type + "=";
  int n = 0;
  bool sawFinal = false;
  // The pieces are initial (0x80), any (0x81) and final (0x82). An initial piece must come first
  // and nothing may follow a final one. Each piece but the initial is preceded by a star: a, b, c
  // in these three roles give (cn=a*b*c).
  while (!r.atEnd()) {
    ber_tag_t t = r.peek();
    std::string v;
    if (sawFinal || (t != 0x80 && t != 0x81 && t != 0x82) || (t == 0x80 && n > 0) ||
        !r.string(t, &v))
      return false;
    if (t != 0x80) out->push_back('*');
    append_escaped(out, v);
    if (t == 0x82) sawFinal = true;
    ++n;
  }
  // Without this an empty list would come out as (cn=*), a presence test that the client did not
  // send.
  if (n == 0) return false;
  // Without a final piece the value may end in anything: an initial a alone gives (cn=a*), while a
  // final c alone gives (cn=*c).
  if (!sawFinal) out->push_back('*');
  out->push_back(')');
  return r.leave(saved2, end2) && r.leave(saved, end);
}

bool read_extensible(Reader& r, std::string* out) {
  char *saved, *end;
  if (!r.enter(LBER_DEFAULT, &saved, &end)) return false;
  std::string rule, type, value;
  int dnAttrs = 0;
  if (r.peek() == 0x81 && !r.string(0x81, &rule)) return false;
  if (r.peek() == 0x82 && !r.string(0x82, &type)) return false;
  if (!r.string(0x83, &value)) return false;
  if (r.peek() == 0x84 && !r.boolean(0x84, &dnAttrs)) return false;
  if ((rule.empty() && type.empty()) || (!type.empty() && !valid_type(type)) ||
      (!rule.empty() && !valid_type(rule)))
    return false;
  *out += "(" + type;
  if (dnAttrs) *out += ":dn";
  if (!rule.empty()) *out += ":" + rule;
  *out += ":=";
  append_escaped(out, value);
  out->push_back(')');
  return r.leave(saved, end);
}

bool read_filter(Reader& r, int depth, std::string* out) {
  // Bounds the recursion, and so the stack a nested filter can use. This failure leaves
  // tooManyTerms unset, so a search nested too deeply is malformed rather than refused as too
  // large.
  if (depth > kMaxFilterDepth) return false;
  // Exactly kMaxFilterTerms terms pass; the next one stops the reading.
  if (++r.terms > kMaxFilterTerms) {
    r.tooManyTerms = true;
    return false;
  }
  switch (r.peek()) {
    case 0xa0: return read_filter_set(r, depth, '&', out);
    case 0xa1: return read_filter_set(r, depth, '|', out);
    case 0xa2: {
      char *saved, *end;
      if (!r.enter(0xa2, &saved, &end)) return false;
      *out += "(!";
      // Reads one filter only; a second one inside the not is left over and makes leave fail.
      if (!read_filter(r, depth + 1, out)) return false;
      out->push_back(')');
      return r.leave(saved, end);
    }
    case 0xa3: return read_ava(r, "=", out);
    case 0xa4: return read_substrings(r, out);
    case 0xa5: return read_ava(r, ">=", out);
    case 0xa6: return read_ava(r, "<=", out);
    // Presence has no inner elements: its contents are the attribute type itself, so it is read
    // with string and not entered.
    case 0x87: {
      std::string type;
      if (!r.string(0x87, &type) || !valid_type(type)) return false;
      *out += "(" + type + "=*)";
      return true;
    }
    case 0xa8: return read_ava(r, "~=", out);
    case 0xa9: return read_extensible(r, out);
    default: return false;
  }
}

bool read_controls(Reader& r, std::vector<FeControl>* out) {
  char *saved, *end;
  if (!r.enter(0xa0, &saved, &end)) return false;
  while (!r.atEnd()) {
    char *s2, *e2;
    FeControl c;
    if (!r.enter(LBER_SEQUENCE, &s2, &e2) || !r.string(LBER_OCTETSTRING, &c.oid) || c.oid.empty())
      return false;
    int crit = 0;
    // Criticality and value are each optional, and may only come in this order; anything left over
    // makes leave fail.
    if (r.peek() == LBER_BOOLEAN) {
      if (!r.boolean(LBER_BOOLEAN, &crit)) return false;
      c.critical = crit != 0;
    }
    if (r.peek() == LBER_OCTETSTRING) {
      if (!r.string(LBER_OCTETSTRING, &c.value)) return false;
      // Keeps an empty value apart from no value at all.
      c.hasValue = true;
    }
    if (!r.leave(s2, e2)) return false;
    out->push_back(std::move(c));
  }
  return r.leave(saved, end);
}

// SEQUENCE OF SEQUENCE { type, SET OF value } (the attributes of an add,
// the modification of a modify without its operation).
bool read_attribute(Reader& r, FeMod* m) {
  char *saved, *end, *s2, *e2;
  if (!r.enter(LBER_SEQUENCE, &saved, &end) || !r.string(LBER_OCTETSTRING, &m->type) ||
      m->type.empty() || !r.enter(LBER_SET, &s2, &e2))
    return false;
  // An empty set is accepted and leaves values empty, as when a modify deletes a whole attribute.
  while (!r.atEnd()) {
    std::string v;
    if (!r.string(LBER_OCTETSTRING, &v)) return false;
    m->values.push_back(std::move(v));
  }
  return r.leave(s2, e2) && r.leave(saved, end);
}

}  // namespace

bool filter_to_text(const char* buf, size_t len, std::string* out) {
  struct berval bv = {static_cast<ber_len_t>(len), const_cast<char*>(buf)};
  BerElement* ber = ber_init2(&bv);
  if (!ber) return false;
  Reader r(ber);
  out->clear();
  // Octets after the filter make it fail. The depth and term limits apply here as in a search.
  bool ok = read_filter(r, 0, out) && r.atEnd();
  ber_free(ber, 1);
  return ok;
}

namespace {

bool decode_body(Reader& r, FeRequest* q) {
  char *saved, *end;
  long n = 0;
  ber_tag_t tag = r.peek();
  // Set before anything can fail, because pdu_decode goes by it to wipe a bind's buffer even when
  // the body turns out malformed.
  q->tag = tag;
  // These three operations are primitive: the element's contents are the value itself, so they are
  // read and returned here. The others are entered as constructed elements below.
  switch (tag) {
    case 0x42: {  // unbind: NULL, contents ignored
      std::string ignored;
      return r.string(0x42, &ignored);
    }
    case 0x4a:  // delete: the DN itself
      return r.string(0x4a, &q->dn);
    case 0x50:  // abandon: the message id itself
      if (!r.integer(0x50, &n)) return false;
      q->abandonId = static_cast<int>(n);
      return true;
    default: break;
  }
  if (!r.enter(tag, &saved, &end)) return false;
  switch (tag) {
    case 0x60: {  // bind
      if (!r.integer(LBER_INTEGER, &n)) return false;
      q->version = static_cast<int>(n);
      if (!r.string(LBER_OCTETSTRING, &q->dn)) return false;
      ber_tag_t t = r.peek();
      if (t == 0x80) {
        // The method is the number of the choice's tag: 128 is 0x80 and 163 is 0xa3. The opaque
        // branch stores its tag the same way.
        q->method = 128;
        if (!r.string(0x80, &q->credentials)) return false;
        q->hasCredentials = true;
      } else if (t == 0xa3) {
        char *s2, *e2;
        q->method = 163;
        if (!r.enter(0xa3, &s2, &e2) || !r.string(LBER_OCTETSTRING, &q->mechanism)) return false;
        // The mechanism may come without credentials; hasCredentials tells that from credentials
        // of length zero.
        if (!r.atEnd()) {
          if (!r.string(LBER_OCTETSTRING, &q->credentials)) return false;
          q->hasCredentials = true;
        }
        if (!r.leave(s2, e2)) return false;
      } else {
        // Another authentication choice: read as opaque, refused later.
        q->method = static_cast<int>(t);
        if (!r.skip()) return false;
      }
      break;
    }
    case 0x63: {  // search
      long scope, deref, size, time;
      int attrsOnly = 0;
      if (!r.string(LBER_OCTETSTRING, &q->dn) || !r.integer(LBER_ENUMERATED, &scope) ||
          !r.integer(LBER_ENUMERATED, &deref) || !r.integer(LBER_INTEGER, &size) ||
          !r.integer(LBER_INTEGER, &time) || !r.boolean(LBER_BOOLEAN, &attrsOnly))
        return false;
      // Remembers the start of the filter, so that one with too many terms can be passed over as a
      // single element and the attribute list behind it still read.
      Reader::Mark atFilter = r.mark();
      if (!read_filter(r, 0, &q->filter)) {
        // A filter past the bound is skipped whole, unread, and the search
        // refused; the connection goes on.
        if (!r.tooManyTerms) return false;
        // Reading stopped somewhere inside the filter, with the end narrowed to a nested element.
        // Both must go back before skip can step over the whole filter.
        r.rewind(atFilter);
        if (!r.skip()) return false;
        // Drops the text written up to the term that went over the limit, so no half filter is
        // left in the request.
        q->filter.clear();
        q->filterTooLarge = true;
      }
      // Scope 3 (the children of the base) is the back end's to answer.
      if (scope < 0 || scope > 3 || deref < 0 || deref > 3 || size < 0 || time < 0) return false;
      q->scope = static_cast<int>(scope);
      q->deref = static_cast<int>(deref);
      q->sizeLimit = static_cast<int>(size);
      q->timeLimit = static_cast<int>(time);
      q->attrsOnly = attrsOnly;
      char *s2, *e2;
      // The list may be empty; attrs then stays empty.
      if (!r.enter(LBER_SEQUENCE, &s2, &e2)) return false;
      while (!r.atEnd()) {
        std::string a;
        if (!r.string(LBER_OCTETSTRING, &a)) return false;
        q->attrs.push_back(std::move(a));
      }
      if (!r.leave(s2, e2)) return false;
      break;
    }
    case 0x66: {  // modify
      char *s2, *e2;
      if (!r.string(LBER_OCTETSTRING, &q->dn) || !r.enter(LBER_SEQUENCE, &s2, &e2)) return false;
      while (!r.atEnd()) {
        char *s3, *e3;
        long op = 0;
        FeMod m;
        // Each change is a sequence of the operation, 0 to 3, and the attribute. The inner leave
        // refuses extra fields after the attribute.
        if (!r.enter(LBER_SEQUENCE, &s3, &e3) || !r.integer(LBER_ENUMERATED, &op) || op < 0 ||
            op > 3 || !read_attribute(r, &m) || !r.leave(s3, e3))
          return false;
        m.op = static_cast<int>(op);
        q->mods.push_back(std::move(m));
      }
      if (!r.leave(s2, e2)) return false;
      break;
    }
    case 0x68: {  // add
      char *s2, *e2;
      if (!r.string(LBER_OCTETSTRING, &q->dn) || !r.enter(LBER_SEQUENCE, &s2, &e2)) return false;
      while (!r.atEnd()) {
        // An add has no operation number, so op keeps whatever value FeMod starts with.
        FeMod m;
        if (!read_attribute(r, &m)) return false;
        q->mods.push_back(std::move(m));
      }
      if (!r.leave(s2, e2)) return false;
      break;
    }
    case 0x6c: {  // modify DN
      int del = 0;
      if (!r.string(LBER_OCTETSTRING, &q->dn) || !r.string(LBER_OCTETSTRING, &q->newRdn) ||
          !r.boolean(LBER_BOOLEAN, &del))
        return false;
      q->deleteOldRdn = del;
      if (!r.atEnd()) {
        if (!r.string(0x80, &q->newSuperior)) return false;
        // An empty new superior is a valid name, the root, so its presence is recorded apart from
        // the string.
        q->hasNewSuperior = true;
      }
      break;
    }
    case 0x6e: {  // compare
      char *s2, *e2;
      if (!r.string(LBER_OCTETSTRING, &q->dn) || !r.enter(LBER_SEQUENCE, &s2, &e2) ||
          !r.string(LBER_OCTETSTRING, &q->type) || !r.string(LBER_OCTETSTRING, &q->value) ||
          !r.leave(s2, e2) || q->type.empty())
        return false;
      break;
    }
    case 0x77: {  // extended
      if (!r.string(0x80, &q->oid)) return false;
      // The value is optional, and hasValue tells an empty one from none.
      if (!r.atEnd()) {
        if (!r.string(0x81, &q->value)) return false;
        q->hasValue = true;
      }
      break;
    }
    default:
      return false;
  }
  // Shared by the constructed operations: fields left over after the known ones make the request
  // malformed.
  return r.leave(saved, end);
}

// Must agree with the cases in decode_body. A tag missing here is answered as an unknown operation
// and never reaches its case; one listed here without a case there comes out as malformed.
bool known_op(ber_tag_t t) {
  switch (t) {
    case 0x42: case 0x4a: case 0x50: case 0x60: case 0x63: case 0x66: case 0x68: case 0x6c:
    case 0x6e: case 0x77:
      return true;
    default:
      return false;
  }
}

}  // namespace

DecodeResult pdu_decode(const char* buf, size_t len, FeRequest* out) {
  struct berval bv = {static_cast<ber_len_t>(len), const_cast<char*>(buf)};
  BerElement* ber = ber_init2(&bv);
  if (!ber) return DECODE_MALFORMED;
  Reader r(ber);
  DecodeResult rc = DECODE_MALFORMED;
  char *saved, *end;
  long msgid = 0;
  if (r.enter(LBER_SEQUENCE, &saved, &end) && r.integer(LBER_INTEGER, &msgid) && msgid >= 0) {
    // Stored before the operation is looked at, so the caller has the message id for an unknown
    // operation or a malformed body too.
    out->msgid = static_cast<int>(msgid);
    out->pduBytes = len;
    ber_tag_t t = r.peek();
    // An envelope that ends after the message id gives LBER_DEFAULT; that is not an unknown
    // operation, and it goes on to fail in decode_body as malformed. For an unknown operation the
    // rest of the message is not examined.
    if (t != LBER_DEFAULT && !known_op(t)) {
      rc = DECODE_UNKNOWN_OP;
      out->tag = t;
    } else if (decode_body(r, out) && (r.atEnd() || read_controls(r, &out->controls)) &&
               r.leave(saved, end) && r.atEnd()) {
      rc = DECODE_OK;
    }
  }
  // The decoder's copy of a bind request holds its password.
  if (out->tag == 0x60) explicit_bzero(ber->buf, len);
  ber_free(ber, 1);
  return rc;
}

}  // namespace frontend

namespace frontend {

namespace {

// Runs fn over a reader of value; true when fn succeeds and uses it all.
template <class F>
bool read_value(const std::string& value, F fn) {
  struct berval bv = {static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
  BerElement* ber = ber_init2(&bv);
  if (!ber) return false;
  Reader r(ber);
  bool ok = fn(r) && r.atEnd();
  ber_free(ber, 1);
  return ok;
}

}  // namespace

bool decode_paged_control(const std::string& value, int* size, std::string* cookie) {
  return read_value(value, [&](Reader& r) {
    char *saved, *end;
    long n = 0;
    // A size of 0 passes; only negative ones are refused.
    if (!r.enter(LBER_SEQUENCE, &saved, &end) || !r.integer(LBER_INTEGER, &n) || n < 0 ||
        !r.string(LBER_OCTETSTRING, cookie))
      return false;
    *size = static_cast<int>(n);
    return r.leave(saved, end);
  });
}

bool decode_sort_control(const std::string& value, std::vector<SortKeySpec>* keys) {
  return read_value(value, [&](Reader& r) {
    char *saved, *end;
    if (!r.enter(LBER_SEQUENCE, &saved, &end)) return false;
    while (!r.atEnd()) {
      char *s2, *e2;
      SortKeySpec k;
      if (!r.enter(LBER_SEQUENCE, &s2, &e2) || !r.string(LBER_OCTETSTRING, &k.type) ||
          k.type.empty())
        return false;
      // Rule (0x80) and reverse flag (0x81) are each optional, in this order. With neither, the
      // key is only a type and keeps the defaults of SortKeySpec.
      if (r.peek() == 0x80 && !r.string(0x80, &k.rule)) return false;
      if (r.peek() == 0x81) {
        int rev = 0;
        if (!r.boolean(0x81, &rev)) return false;
        k.reverse = rev != 0;
      }
      if (!r.leave(s2, e2)) return false;
      keys->push_back(std::move(k));
    }
    // A list without keys is refused. The test looks at the vector itself, so keys has to come in
    // empty.
    return !keys->empty() && r.leave(saved, end);
  });
}

bool decode_group_control(const std::string& value, bool* normalized, std::vector<std::string>* groups) {
  return read_value(value, [&](Reader& r) {
    char *saved, *end, *listSaved, *listEnd;
    long flag = -1;
    if (!r.enter(LBER_SEQUENCE, &saved, &end)) return false;
    // The flag is an enumeration; an integer is taken too.
    ber_tag_t t = r.peek();
    // Passing on the tag just seen lets one call read either type. Only 0 and 1 are accepted.
    if ((t != LBER_ENUMERATED && t != LBER_INTEGER) || !r.integer(t, &flag) || (flag != 0 && flag != 1))
      return false;
    if (!r.enter(LBER_SEQUENCE, &listSaved, &listEnd)) return false;
    // The list may be empty: the control is then valid and adds no groups.
    while (!r.atEnd()) {
      std::string g;
      if (!r.string(LBER_OCTETSTRING, &g)) return false;
      groups->push_back(std::move(g));
    }
    *normalized = flag == 1;
    return r.leave(listSaved, listEnd) && r.leave(saved, end);
  });
}

}  // namespace frontend
