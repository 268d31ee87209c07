/*
 * getmessage.cpp - from catalog id and message number to text: the
 * installed catalog of the locale first, the built-in English table when
 * the catalog is missing or lacks the message.
 *
 * The locale set-up a look-up needs (LANG and the process locale default to
 * en_US when unset or "C") is done on the first look-up only: changing the
 * environment and the locale of a running threaded server on every message
 * would race with every other thread that reads them.
 */
#include <strings.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/catmsg/arg_types.h"
#include "support/catmsg/cat_table_defs.h"
#include "support/catmsg/printer.h"
#include "support/include/debuglog.h"

#define CATMSG_TRACE(...)                                                                         \
  do {                                                                                            \
    if (read_ldap_debug()) PrintDebug(0xC8080000u, __VA_ARGS__);                                  \
  } while (0)

cat_key *cat_keys[CATMSG_NUM_CATALOGS];

namespace {

pthread_once_t init_once = PTHREAD_ONCE_INIT;
pthread_once_t locale_once = PTHREAD_ONCE_INIT;
const char kInvalid[] = "Invalid Message Number.\n";
char lang_setting[] = "LANG=en_US"; // stays in the environment
pthread_mutex_t open_mutex = PTHREAD_MUTEX_INITIALIZER;

void set_up_locale() {
  char *lang = ldap_getenv("LANG");
  if (lang == nullptr || strcasecmp(lang, "C") == 0) ldap_putenv(lang_setting);
  std::free(lang);
  CATMSG_TRACE("getmessage: setlocale()\n");
  initLocaleMutex();
  pthread_mutex_lock(&set_locale_mutex);
  const char *now = std::setlocale(LC_ALL, nullptr);
  if (now == nullptr || *now == '\0' || strcasecmp(now, "C") == 0) {
    CATMSG_TRACE("getmessage: setlocale() for en_US\n");
    std::setlocale(LC_ALL, "en_US");
  } else {
    CATMSG_TRACE("getmessage: setlocale() returned locale %s\n", now);
  }
  pthread_mutex_unlock(&set_locale_mutex);
}

// Opens the catalog file on its first look-up; a failed open is reported
// once and the built-in table serves from then on.
bool open_catalog(cat_key *key) {
  if (key->opened) return true;
  if (key->open_tried) return false;
  key->open_tried = 1;
  key->catd = ldap_catopen(key->file_name, 1);
  if (key->catd != nullptr && key->catd->catalog != nullptr) {
    key->opened = 1;
    return true;
  }
  catmsg::print_text(stderr, check_msg_table(2, cat_keys[1]), key->file_name ? key->file_name : "");
  std::fflush(stderr);
  return false;
}

} // namespace

void init_cat_name(const char *override_var, const char *default_file, char **out) {
  CATMSG_TRACE("init_cat_name: starting...\n");
  char *value = override_var ? ldap_getenv(override_var) : nullptr;
  const char *name = value && *value ? value : default_file;
  *out = name ? strdup(name) : nullptr;
  if (name && *out == nullptr) CATMSG_TRACE("init_cat_name: strdup failed - %s\n", std::strerror(errno));
  std::free(value);
}

void debug_cat_key_init(void) {
  for (int id = 0; id < cat_key_count && id < CATMSG_NUM_CATALOGS; ++id) {
    const cat_key_source &s = cat_key_sources[id];
    cat_keys[id] = s.key;
    init_cat_name(s.override_var, s.default_file, &s.key->file_name);
    s.key->catd = nullptr;
    s.key->opened = 0;
    s.key->first = 1;
    s.key->open_tried = 0;
  }
  pthread_mutex_init(&ldap_syslog_mutex, nullptr);
  pthread_mutex_init(&g_errorFile_mutex, nullptr);
  pthread_mutex_init(&g_cli_errorFile_mutex, nullptr);
  pthread_mutex_init(&g_massimportFile_mutex, nullptr);
  write_ldap_syslog(CATMSG_DEFAULT_MASK);
  write_g_errorFile(nullptr);
}

void InitPrintMessage(void) {
  InitDebug();
  const int rc = pthread_once(&init_once, debug_cat_key_init);
  if (rc != 0) {
    catmsg::print_text(stderr, "InitPrintMessage: pthread_once() errno=%d\n", rc);
    std::fflush(stderr);
  }
}

const char *check_msg_table(int msgnum, cat_key *key) {
  CATMSG_TRACE("Entered check_msg_table: msgnum=%d.\n", msgnum);
  if (msgnum < key->first) return kInvalid;
  const int index = msgnum - key->first + 1;
  if (index > key->count) {
    catmsg::print_text(stderr, check_msg_table(1, cat_keys[1]), msgnum);
    return kInvalid;
  }
  return key->table[index];
}

const char *getmessage(int msgnum, int catid, int catalog_only) {
  CATMSG_TRACE("getmessage: msgnum=%d catid=%d\n", msgnum, catid);
  InitPrintMessage();
  pthread_once(&locale_once, set_up_locale);
  if (catid < 0 || catid >= CATMSG_NUM_CATALOGS || cat_keys[catid] == nullptr) {
    catid = 1;
    msgnum = 1;
  }
  cat_key *key = cat_keys[catid];
  CATMSG_TRACE("getmessage: msgnum=%d, catid=%d, catalog_only=%s\n", msgnum, catid,
               catalog_only ? "TRUE" : "FALSE");
  const char *builtin = check_msg_table(msgnum, key);
  if (!catalog_only) return builtin;
  pthread_mutex_lock(&open_mutex);
  const bool open = open_catalog(key);
  pthread_mutex_unlock(&open_mutex);
  if (!open) return builtin;
  const char *text = ldap_catgets(key->catd, 1, msgnum, "?");
  if (text == nullptr || std::strcmp(text, "?") == 0) return builtin;
  // A catalog text is printed with the arguments the caller passes for the
  // built-in one: it must take the same ones.
  if (builtin == kInvalid || !catmsg::same_arguments(text, builtin)) return builtin;
  return text;
}
