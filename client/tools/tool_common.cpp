// tool_common.cpp - option matching, the password prompt and the SSL kit's
// reason texts of the client tools.
#include "client/tools/tool_common.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace clienttools {

namespace {

// Gives command-line tools their shared plumbing: option lookup, password entry, awaited LDAP
// requests, SSL set-up and a common exit path. Both option functions end in one table scan. The
// request helpers return a result code for the caller to judge, while password entry and SSL
// set-up print their message and throw ToolExit. runMain turns that exception into the exit code
// after unwinding has destroyed the tool's objects, Session among them, so connections are closed
// on failure too.
int match(const char* text, const OptionEntry* table) {
  const size_t len = std::strlen(text);
  // Id 0 ends the table and also means "no match", so no usable row can carry it.
  for (const OptionEntry* row = table; row->id != 0 && row->name; ++row) {
    const size_t nameLen = std::strlen(row->name);
    const size_t need = static_cast<size_t>(row->minAbbrev);
    // For a row "verbose" with minAbbrev 4, "ver" is too short and "verbosely" too long, while
    // "verb" goes on to the comparison. A prefix shared by two rows goes to the earlier one, so
    // table order matters.
    if (len < need || len > nameLen) continue;
    if (std::strncmp(text, row->name, len > need ? len : need) == 0) return row->id;
  }
  return 0;
}

}  // namespace

// Strips exactly one dash; "--name" is looked up as "-name".
int isOption(const char* argument, const OptionEntry* table) {
  if (!argument || argument[0] != '-' || !table || table->id == 0) return 0;
  return match(argument + 1, table);
}

int isOptionExtended(const char* word, const OptionEntry* table) {
  if (!word || !table || table->id == 0) return 0;
  return match(word, table);
}

// A lone sign passes as well as the empty text, and no range is checked, so a caller needing a
// value must test for both before converting. The pointer is read at once and must not be null.
bool is_num(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// Piped input skips the terminal handling but still gets the prompt and takes the same length
// limit.
std::string getPassword(const char* prompt) {
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) == 1;
  if (terminal) {
    termios quiet{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
      // errno is saved first because the message output may overwrite it, and it becomes the exit
      // code.
      const int err = errno;
      std::fputs("Internal error setting terminal attribute.\n", stderr);
      throw ToolExit{err};
    }
    // Starting from the saved settings changes only the echo bits. ECHONL goes too, so the user's
    // Enter is not shown and the newline printed later ends the prompt line.
    quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
      const int err = errno;
      std::fputs("Internal error setting terminal attribute.\n", stderr);
      throw ToolExit{err};
    }
  }
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  char line[256] = {};
  // End of input or a read error gives an empty password, not a failure.
  if (!std::fgets(line, 255, stdin)) line[0] = '\0';  // at most 254 characters
  const size_t n = std::strlen(line);
  bool tooLong = false;
  // A 254-character line fills the buffer without its newline; the next character read is then
  // that newline and the line is accepted. With 255 characters the next one is ordinary text, so
  // the line counts as too long.
  if (n > 0 && line[n - 1] == '\n') {
    line[n - 1] = '\0';
  } else if (n > 0) {
    // The buffer is full or the input ended: a longer line is refused
    // whole (its rest read away), never cut to what fitted.
    int c = std::getc(stdin);
    tooLong = c != EOF && c != '\n';
    while (c != EOF && c != '\n') c = std::getc(stdin);
  }
  // Echo is restored before the length check can throw, so a refused password does not leave the
  // terminal silent.
  if (terminal && tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0)
    std::fputs("Unable to reset the display.\n", stderr);
  std::fputs("\n", stdout);
  if (tooLong) {
    explicit_bzero(line, sizeof line);
    std::fputs("The password is longer than 254 characters.\n", stderr);
    throw ToolExit{LDAP_PARAM_ERROR};
  }
  std::string password(line);
  // The buffer held the secret; it does not stay on the stack.
  explicit_bzero(line, sizeof line);
  return password;
}

// A result other than 0 with *sent true may be the server's verdict or a failure while waiting;
// with *sent false the request never left.
int simpleBindAwaited(LDAP* ld, const char* dn, const char* password, LDAPControl** serverControls, bool verbose,
                      bool* sent, LDAPControl*** responseControls) {
  if (responseControls) *responseControls = nullptr;
  *sent = false;
  if (verbose)
    std::printf("ldap_sasl_bind(ld, %s, LDAP_SASL_SIMPLE, %s, NULL, NULL, msgidp) \n", dn ? dn : "NULLDN",
                password ? "*****" : "NULLPW");
  // A null password sends no credentials at all, whereas an empty one sends credentials of length
  // zero.
  struct berval cred = {password ? static_cast<ber_len_t>(std::strlen(password)) : 0, const_cast<char*>(password)};
  int msgid = -1;
  int rc = ldap_sasl_bind(ld, dn, "", password ? &cred : nullptr, serverControls, nullptr, &msgid);
  if (rc != 0) return rc;
  *sent = true;
  LDAPMessage* res = nullptr;
  // The null timeout blocks until the whole result arrives; anything not positive is an error
  // whose code is kept in the handle.
  if (ldap_result(ld, msgid, LDAP_MSG_ALL, nullptr, &res) <= 0 || !res) {
    ldap_msgfree(res);
    return ldap_get_errno(ld);
  }
  int code = 0;
  // The final 1 makes the parse free the message, so res must not be touched or freed afterwards.
  const int parsed = ldap_parse_result(ld, res, &code, nullptr, nullptr, nullptr, responseControls, 1);
  return parsed != 0 ? parsed : code;
}

// Every output is nulled before anything can fail, so the caller can test and free them after any
// return.
int extendedAwaited(LDAP* ld, const char* oid, struct berval* value, LDAPControl** controls, char** replyOid,
                    struct berval** replyValue, char** matched, char** text) {
  *replyOid = nullptr;
  *replyValue = nullptr;
  if (matched) *matched = nullptr;
  if (text) *text = nullptr;
  // Sent and read in steps: the one-call form keeps no reply of a failure.
  int msgid = -1;
  int code = ldap_extended_operation(ld, oid, value, controls, nullptr, &msgid);
  // A call that reports success without a message id leaves nothing to wait for, so the handle's
  // error is returned.
  if (code != 0 || msgid == -1) return code != 0 ? code : ldap_get_errno(ld);
  LDAPMessage* res = nullptr;
  if (ldap_result(ld, msgid, LDAP_MSG_ALL, nullptr, &res) <= 0 || !res) {
    ldap_msgfree(res);
    return ldap_get_errno(ld);
  }
  // The final 0 keeps the message, unlike in the bind above, because the extended parse below
  // reads it again; it is freed once after both.
  int parsed = ldap_parse_result(ld, res, &code, matched, text, nullptr, nullptr, 0);
  // Only an extended response has a name and value to extract; for another type both stay null and
  // the code alone is returned.
  if (parsed == 0 && ldap_msgtype(res) == LDAP_RES_EXTENDED)
    parsed = ldap_parse_extended_result(ld, res, replyOid, replyValue, 0);
  ldap_msgfree(res);
  return parsed != 0 ? parsed : code;
}

// An option given by the user wins over the environment; with neither, a null key file is passed
// on.
void sslClientInit(std::optional<std::string>& keyFile, const std::optional<std::string>& keyPassword, bool verbose) {
  if (!keyFile)
    if (const char* env = std::getenv("SSL_KEYRING")) keyFile = env;
  if (verbose)
    std::printf("ldap_ssl_client_init( %s, %s, 0, &failureReasonCode )\n", keyFile ? keyFile->c_str() : "NULL",
                keyPassword ? "*****" : "NULL");
  int reason = 0;
  const int rc = ldap_ssl_client_init(keyFile ? keyFile->c_str() : nullptr, keyPassword ? keyPassword->c_str() : nullptr,
                                      0, &reason);
  if (rc != 0) {
    std::fprintf(stderr, "ldap_ssl_client_init failed! rc == %d, failureReasonCode == %d\n", rc, reason);
    std::fprintf(stderr, "%s\n", ssl_err2string(reason));
    throw ToolExit{kExitCopyFailure};
  }
}

// The owner must set tls once StartTLS has succeeded, since this flag alone selects the way to
// close.
Session::~Session() {
  if (!ld) return;
  if (tls)
    ldap_stop_tls_s_np(ld);
  else
    ldap_unbind(ld);
}

// Exceptions other than these two pass through uncaught, and then standard output is not flushed
// here.
int runMain(const char* name, int noMemoryCode, int (*body)(int, char**), int argc, char** argv) {
  int code = 0;
  try {
    code = body(argc, argv);
  } catch (const ToolExit& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: Memory allocation error occured.\n", name);
    code = noMemoryCode;
  }
  std::fflush(stdout);
  return code;
}

// The texts are static, so callers keep the pointer freely and never free it. Codes 404 and 414
// share one text, so a text does not identify its code.
const char* ssl_err2string(int code) {
  struct Row {
    int code;
    const char* text;
  };
  static const Row kRows[] = {
      {0, "Success"},
      {1, "Invalid handle"},
      {2, "API not available"},
      {3, "Internal error"},
      {4, "Insufficient storage"},
      {5, "Invalid state"},
      {6, "Key label not found"},
      {7, "Certificate not available"},
      {8, "Error validating certificate"},
      {9, "Error encrypting/decrypting"},
      {10, "ASN encoding error"},
      {11, "LDAP error"},
      {12, "Unknown error"},
      {101, "Open cipher error"},
      {102, "Keyfile I/O error"},
      {103, "Keyfile invalid format"},
      {104, "Keyfile duplicate key"},
      {105, "Keyfile duplicate label"},
      {106, "Bad format or invalid password"},
      {107, "Keyfile certificate expired"},
      {108, "Error loading LDAP library"},
      {109, "Pending close error"},
      {201, "No password nor stash file"},
      {202, "Keyring file open error"},
      {203, "RSA temporary key pair"},
      {204, "LDAP no such object"},
      {205, "LDAP invalid credentials"},
      {206, "Bad index"},
      {301, "Close failed"},
      {401, "Bad date"},
      {402, "No ciphers"},
      {403, "No certificate"},
      {404, "Bad certificate"},
      {405, "Unsupported certificate type"},
      {406, "I/O error"},
      {407, "Bad keyfile label"},
      {408, "Bad keyfile password"},
      {409, "Bad key length for export"},
      {410, "Bad message"},
      {411, "Bad MAC"},
      {412, "Unsupported"},
      {413, "Bad certificate signature"},
      {414, "Bad certificate"},
      {415, "Bad peer"},
      {416, "Permission denied"},
      {417, "Self-signed error"},
      {418, "No read function"},
      {419, "No write function"},
      {420, "Socket closed"},
      {421, "Bad V2 cipher"},
      {422, "Bad V3 cipher"},
      {423, "Bad security type"},
      {424, "Bad security type combination"},
      {425, "Handle creation failed"},
      {426, "Initialization failed"},
      {427, "LDAP not available"},
      {428, "No private key"},
      {429, "PKCS11 library not loaded"},
      {430, "PKCS11 token label mismatch"},
      {431, "PKCS11 token not present"},
      {432, "PKCS11 token bad password"},
      {433, "Invalid V2 header"},
      {501, "Invalid buffer size"},
      {502, "Would block"},
      {601, "Not SSL V3"},
      {602, "Miscellaneous invalid ID"},
      {701, "Invalid attribute"},
      {702, "Invalid length"},
      {703, "Invalid enumeration"},
      {704, "Invalid session ID (SID) cache"},
      {705, "Invalid numeric value"},
      {706, "Invalid setting"},
  };
  // The codes have gaps, so the rows are searched rather than indexed; 13, for example, matches
  // none and gets the fallback.
  for (const Row& r : kRows)
    if (r.code == code) return r.text;
  return "Unknown SSL error";
}

}  // namespace clienttools
