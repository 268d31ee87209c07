// slap_objects.h - the host's C++ objects for referrals and change lists.
//
// Referral is one LDAP URL of a referral: its parsed description, its
// normalised DN and its text, rendered again with another DN, scope and
// filter for referrals and continuation references. RefObject is one
// referral entry: its normalised DN, its URLs and one Referral per URL. The
// store keeps RefObjects in the back end's List<RefObject*>; the
// configuration reader keeps default referrals in a List<Referral*>.
// ChangeList is the chain of group-entry DNs an update changed with its
// target; ChangeNotification carries one change to the event queue.
//
// The owned texts of each object are guarded by the object's own mutex
// (lock()/unlock()) where threads share it.
#ifndef WEV_HOST_SLAP_OBJECTS_H
#define WEV_HOST_SLAP_OBJECTS_H

#include <pthread.h>

#include "client/include/ldap_url.h"
#include "include/wev_export.h"
#include "platform/host/include/slap_list.h"
#include "platform/host/include/slap_records.h"

class WEV_EXPORT Referral {
 public:
  Referral();
  virtual ~Referral();
  Referral(const Referral&) = delete;
  Referral& operator=(const Referral&) = delete;

  // Parses url (ldap_url_parse_internal: absent parts stay absent) and
  // keeps a copy of the text; with normalizeNow the DN is normalised too.
  // 0, the URL parser's code, 34 for a DN that does not normalise, 90.
  int parse(const char* url, bool normalizeNow);
  // Takes a parsed description over (takeOver true) or keeps a copy.
  // 0, 89 for null, 90.
  int copyDesc(LDAPURLDesc* desc, bool takeOver);
  // dn becomes the normal form of the description's DN (null when the URL
  // has none). 0, 34 invalid DN, 90.
  int normalize();
  // New URL text: scheme, host and port of the URL; the given DN (null:
  // the URL's own), scope (-1: the URL's own; absent stays absent) and
  // filter (null: the URL's own). A filter chain (f_next set) is joined
  // under filterType (0xa0 AND, 0xa1 OR). Null when out of memory or when
  // there is no description.
  char* toString(const char* dn, int scope, const filter* f, int filterType);
  // Sets url to a copy of text (null clears). 0 or 90.
  int setUrl(const char* text);

  void lock() { pthread_mutex_lock(&m_lock); }
  void unlock() { pthread_mutex_unlock(&m_lock); }

  char* dn = nullptr;           // normalised DN of the URL, or null
  char* url = nullptr;          // owned copy of the URL text
  LDAPURLDesc* desc = nullptr;  // owned parsed description

 private:
  pthread_mutex_t m_lock;
};

class WEV_EXPORT RefObject {
 public:
  RefObject();
  // Deletes every Referral of referrals, frees dn and urls.
  virtual ~RefObject();
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;

  // Sets dn to a copy (null clears). 0 or 90.
  int setDn(const char* text);

  void lock() { pthread_mutex_lock(&m_lock); }
  void unlock() { pthread_mutex_unlock(&m_lock); }

  List<Referral*> referrals;    // one per URL, in the order of the values
  char* dn = nullptr;           // normalised DN of the referral entry
  char** urls = nullptr;        // null-terminated, owned URL texts

 private:
  pthread_mutex_t m_lock;
};

class WEV_EXPORT ChangeList {
 public:
  struct changes {
    char* dn;
    changes* next;
  };

  ChangeList() = default;
  // Frees every DN and node and the text; count becomes 0.
  virtual ~ChangeList();
  ChangeList(const ChangeList&) = delete;
  ChangeList& operator=(const ChangeList&) = delete;

  // The DN of the i-th node from the head; null when the chain is shorter
  // than count. An index below 0 or not below count throws the text
  // "Subscript operator[] out of range!".
  const char* operator[](int i) const;
  // Puts a copy of dn at the head and counts it. 0 or 90 (unchanged).
  int add(const char* dn);
  // Puts a copy of every DN of chain at the head (so they end up reversed).
  // Out of memory throws "Fatal Error: Out of memory" after the copies made
  // so far stay in the list.
  void copy(const changes* chain);
  // Frees the chain and the text.
  void clear();

  changes* head = nullptr;
  char* text = nullptr;
  int count = 0;
};

// One change for the event queue (the host copies what it is given).
struct WEV_EXPORT ChangeNotification {
  ChangeNotification() = default;
  virtual ~ChangeNotification();
  ChangeNotification(const ChangeNotification&) = delete;
  ChangeNotification& operator=(const ChangeNotification&) = delete;

  char* dn = nullptr;  // owned
  int type = 0;        // 1 add, 2 delete, 4 modify, 8 modify DN
  ChangeList changes;
};

#endif  // WEV_HOST_SLAP_OBJECTS_H
