// password_codec.cpp - see password_codec.h; the encodings themselves are
// those of the password and key library.
#include "config/model/password_codec.h"

#include "security/include/pwd_format.h"
#include "security/include/slapd_mask.h"

#include <cstdlib>
#include <cstring>

namespace ldif_pw {

ClearText::~ClearText() {
  if (text_)
    explicit_bzero(text_, std::strlen(text_));
  _slapd_utils_decode_buffer_free(&text_);
}

bool isStoredForm(const std::string &text) {
  return check_format(text.c_str(), static_cast<unsigned>(text.size())) != PWD_FORMAT_CLEAR;
}

bool isReversible(const std::string &text) {
  const int code = check_format(text.c_str(), static_cast<unsigned>(text.size()));
  return code == PWD_FORMAT_IMASK || code == PWD_FORMAT_AES256 || code == PWD_FORMAT_AES192 ||
         code == PWD_FORMAT_AES128;
}

bool encode(const std::string &clear, const aes_key_data *keyData, std::string &stored) {
  // Without key data the only reversible form is the mask. It is readable
  // by anyone who has this library, so it stands in for encryption only
  // until key data is loaded; with key data the value is AES-encrypted.
  const int code = keyData ? PWD_FORMAT_AES256 : PWD_FORMAT_IMASK;
  char *out = nullptr;
  int n =
      format_password(code, nullptr, keyData, clear.data(), static_cast<int>(clear.size()), &out);
  if (n <= 0 || !out) {
    std::free(out);
    return false;
  }
  stored.assign(out, static_cast<size_t>(n));
  std::free(out);
  return true;
}

bool decode(const std::string &stored, const aes_key_data *keyData, ClearText &clear) {
  return unformat_password(stored.c_str(), clear.slot(), keyData) == 1;
}

} // namespace ldif_pw
