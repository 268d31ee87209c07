// password_codec.h - the configuration library's one door to the password
// encodings: telling a stored form from a clear password, encoding a clear
// password for the file, and decoding a stored form for a comparison.
// Clear texts live in ClearText buffers, which are wiped when released.
#ifndef CONFIG_MODEL_PASSWORD_CODEC_H
#define CONFIG_MODEL_PASSWORD_CODEC_H

#include "security/include/aes_keydata.h"

#include <cstddef>
#include <string>

namespace ldif_pw {

// Longest clear password the reversible mask holds; longer ones would be
// cut short, so without key data they are refused instead.
constexpr long kMaskedClearMax = 46;

// A decoded clear password; its bytes are wiped when it goes.
class ClearText {
public:
  ClearText() = default;
  ClearText(const ClearText &) = delete;
  ClearText &operator=(const ClearText &) = delete;
  ~ClearText();
  char **slot() { return &text_; } // for the decoder to fill
  const char *get() const { return text_; }

private:
  char *text_ = nullptr;
};

// True when the text announces a stored form (any "{...}" prefix the
// encodings know, or a bare masked text) rather than a clear password.
bool isStoredForm(const std::string &text);

// True for the forms that hold the password itself (the mask and the AES
// forms), false for one-way hashes and clear text.
bool isReversible(const std::string &text);

// The stored form of a clear password: "{AES256}" with key data, else the
// reversible "{iMASK}". False when the encoding failed.
bool encode(const std::string &clear, const aes_key_data *keyData, std::string &stored);

// Decodes a reversible stored form into clear (left null when it holds
// nothing). False for a form that cannot be reversed with this key data.
bool decode(const std::string &stored, const aes_key_data *keyData, ClearText &clear);

} // namespace ldif_pw

#endif
