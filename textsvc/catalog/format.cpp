/*
 * format.cpp - byte order of the numbers in catalog file records.
 */
#include <arpa/inet.h>

#include <initializer_list>

#include "textsvc/include/tis_catalog.h"

namespace {

void each(std::initializer_list<uint32_t *> fields, uint32_t (*fn)(uint32_t)) {
  for (uint32_t *f : fields) *f = fn(*f);
}

uint32_t to_net(uint32_t v) { return htonl(v); }
uint32_t to_host(uint32_t v) { return ntohl(v); }

void header(MCHeaderT *h, uint32_t (*fn)(uint32_t)) {
  each({&h->major, &h->minor, &h->flags, &h->num_sets, &h->first_set}, fn);
}
void set_record(MCSetTDisk *s, uint32_t (*fn)(uint32_t)) {
  each({&s->set_no, &s->next_set, &s->msgs, &s->text, &s->text_len, &s->num_msgs, &s->invalid},
       fn);
}
void msg_record(MCMsgTDisk *m, uint32_t (*fn)(uint32_t)) {
  each({&m->msg_no, &m->offset, &m->flags}, fn);
}

} // namespace

void hton_MCHeaderT(MCHeaderT *h) { header(h, to_net); }
void ntoh_MCHeaderT(MCHeaderT *h) { header(h, to_host); }
void hton_MCSetTDisk(MCSetTDisk *s) { set_record(s, to_net); }
void ntoh_MCSetTDisk(MCSetTDisk *s) { set_record(s, to_host); }
void hton_MCMsgTDisk(MCMsgTDisk *m) { msg_record(m, to_net); }
void ntoh_MCMsgTDisk(MCMsgTDisk *m) { msg_record(m, to_host); }
