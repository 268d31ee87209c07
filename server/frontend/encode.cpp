// Encoding of the server's messages (results, entries, references,
// extended responses, the notice of disconnection) with the client
// library's BER codec.
#include "server/frontend/fe_internal.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/include/ber.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"

namespace frontend {

namespace {

BerElement* begin(int msgid) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (ber && ber_printf_w(ber, "{i", msgid) == -1) {
    ber_free(ber, 1);
    return nullptr;
  }
  return ber;
}

// Closes the message with the response controls and flattens it.
bool finish(BerElement* ber, LDAPControl** ctrls, std::string* out) {
  bool ok = true;
  if (ctrls && ctrls[0]) {
    ok = ber_printf_w(ber, "t{", static_cast<ber_tag_t>(0xa0)) != -1;
    for (LDAPControl** c = ctrls; ok && *c; ++c) {
      ok = ber_printf_w(ber, "{s", (*c)->ldctl_oid) != -1;
      if (ok && (*c)->ldctl_iscritical) ok = ber_printf_w(ber, "b", 1) != -1;
      if (ok && (*c)->ldctl_value.bv_val)
        ok = ber_printf_w(ber, "o", (*c)->ldctl_value.bv_val, (*c)->ldctl_value.bv_len) != -1;
      if (ok) ok = ber_printf_w(ber, "}") != -1;
    }
    if (ok) ok = ber_printf_w(ber, "}") != -1;
  }
  if (ok) ok = ber_printf_w(ber, "}") != -1;
  struct berval* bv = nullptr;
  if (ok) ok = ber_flatten(ber, &bv) == 0 && bv;
  if (ok) out->assign(bv->bv_val, bv->bv_len);
  if (bv) ber_bvfree(bv);
  ber_free(ber, 1);
  return ok;
}

size_t len_of(const char* s) { return s ? strlen(s) : 0; }

}  // namespace

unsigned response_tag(int opTag) {
  switch (opTag) {
    case 0x60: return 0x61;
    case 0x63: return 0x65;
    case 0x66: return 0x67;
    case 0x68: return 0x69;
    case 0x4a: return 0x6b;
    case 0x6c: return 0x6d;
    case 0x6e: return 0x6f;
    case 0x77: return 0x78;
    default: return 0x78;  // an answer to something unknown is an extended response
  }
}

bool encode_result(int msgid, unsigned resTag, int rc, const char* matched, const char* text,
                   char** referrals, const char* extOid, const struct berval* extValue,
                   const struct berval* saslCreds, LDAPControl** ctrls, std::string* out) {
  BerElement* ber = begin(msgid);
  if (!ber) return false;
  bool ok = ber_printf_w(ber, "t{eoo", static_cast<ber_tag_t>(resTag), rc, matched ? matched : "",
                         static_cast<ber_len_t>(len_of(matched)), text ? text : "",
                         static_cast<ber_len_t>(len_of(text))) != -1;
  if (ok && rc == 10 && referrals && referrals[0])
    ok = ber_printf_w(ber, "t{v}", static_cast<ber_tag_t>(0xa3), referrals) != -1;
  if (ok && saslCreds && saslCreds->bv_val)
    ok = ber_printf_w(ber, "to", static_cast<ber_tag_t>(0x87), saslCreds->bv_val,
                      saslCreds->bv_len) != -1;
  if (ok && extOid)
    ok = ber_printf_w(ber, "ts", static_cast<ber_tag_t>(0x8a), extOid) != -1;
  if (ok && extValue && extValue->bv_val)
    ok = ber_printf_w(ber, "to", static_cast<ber_tag_t>(0x8b), extValue->bv_val,
                      extValue->bv_len) != -1;
  if (ok) ok = ber_printf_w(ber, "}") != -1;
  if (!ok) {
    ber_free(ber, 1);
    return false;
  }
  return finish(ber, ctrls, out);
}

namespace {

// The schema's record of a type (its options left out), or null.
const asyntaxinfo* schema_record(const attr* a) {
  if (a->a_info) return a->a_info;
  const char* semi = strchr(a->a_type, ';');
  if (!semi) return ldcf_api_attr_get_info(a->a_type, 0);
  const std::string base(a->a_type, static_cast<size_t>(semi - a->a_type));
  return ldcf_api_attr_get_info(base.c_str(), 0);
}

// "*" and an empty list select the user attributes: a type the schema
// declares operational goes out only when named or with "+" (RFC 4511
// 4.5.1.8). named is the list without "*". The root DSE keeps its own.
bool selected(const entry* e, const attr* a, const asyntaxinfo* info, char** attrs, char** named) {
  if (!slapi_dse_attr_selected(a->a_type, attrs)) return false;
  if (!e->e_dn || !*e->e_dn) return true;
  if (!info || info->asi_usage == 0) return true;
  return named && named[0] && slapi_dse_attr_selected(a->a_type, named);
}

// The type as it goes out: the schema's name of it (the first name its
// definition gives), whatever name or case the entry was written with,
// the options as they are; a type the schema does not know as it is.
const char* spelled(const attr* a, const asyntaxinfo* info, std::string* buf) {
  const char* name = info && info->asi_names ? info->asi_names[0] : nullptr;
  if (!name || !*name) return a->a_type;
  const char* semi = strchr(a->a_type, ';');
  if (!semi) return name;
  *buf = name;
  *buf += semi;
  return buf->c_str();
}

}  // namespace

bool encode_entry(int msgid, const entry* e, char** attrs, int attrsonly, char** denied,
                  std::string* out) {
  BerElement* ber = begin(msgid);
  if (!ber) return false;
  bool noAttrs = attrs && attrs[0] && !attrs[1] && strcmp(attrs[0], "1.1") == 0;
  std::vector<char*> named;
  for (char** p = attrs; p && *p; ++p)
    if (strcmp(*p, "*") != 0) named.push_back(*p);
  named.push_back(nullptr);
  bool ok = ber_printf_w(ber, "t{s{", static_cast<ber_tag_t>(0x64), e->e_dn ? e->e_dn : "") != -1;
  std::string buf;
  for (const attr* a = e->e_attrs; ok && a && !noAttrs; a = a->a_next) {
    if (!a->a_type) continue;
    const asyntaxinfo* info = schema_record(a);
    if (!selected(e, a, info, attrs, named.data())) continue;
    // A type denied is denied with its tagged versions.
    if (denied && *denied && slapi_dse_attr_selected(a->a_type, denied)) continue;
    ok = ber_printf_w(ber, "{s[", spelled(a, info, &buf)) != -1;
    if (ok && !attrsonly) ok = ber_printf_w(ber, "V", a->a_vals) != -1;
    if (ok) ok = ber_printf_w(ber, "]}") != -1;
  }
  if (ok) ok = ber_printf_w(ber, "}}") != -1;
  if (!ok) {
    ber_free(ber, 1);
    return false;
  }
  return finish(ber, nullptr, out);
}

bool encode_reference(int msgid, char** urls, std::string* out) {
  BerElement* ber = begin(msgid);
  if (!ber) return false;
  if (ber_printf_w(ber, "t{v}", static_cast<ber_tag_t>(0x73), urls) == -1) {
    ber_free(ber, 1);
    return false;
  }
  return finish(ber, nullptr, out);
}

bool encode_notice_of_disconnection(int rc, const char* text, std::string* out) {
  return encode_result(0, 0x78, rc, nullptr, text, nullptr, "1.3.6.1.4.1.1466.20036", nullptr,
                       nullptr, nullptr, out);
}

bool encode_control_value(const char* fmt, int a, const std::string* s, struct berval* out) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (!ber) return false;
  bool ok = s ? ber_printf_w(ber, fmt, a, s->data(), static_cast<ber_len_t>(s->size())) != -1
              : ber_printf_w(ber, fmt, a) != -1;
  struct berval* bv = nullptr;
  if (ok) ok = ber_flatten(ber, &bv) == 0 && bv;
  ber_free(ber, 1);
  if (!ok) return false;
  *out = *bv;  // the buffer moves into out
  free(bv);
  return true;
}

}  // namespace frontend
