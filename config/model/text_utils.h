// text_utils.h - character classes, whitespace, hexadecimal pairs and the
// conversion between narrow (multibyte) and wide text used throughout the
// configuration library.
//
// Whitespace is exactly tab, line feed, carriage return and space, whatever
// the locale says. Narrow text is converted under the process locale; the
// two conversions are the only functions here that fail, and they raise an
// LDIF_Exception: 162 for text that is not valid in the locale's encoding,
// 163 for a wide character that has no multibyte form.
#ifndef CONFIG_MODEL_TEXT_UTILS_H
#define CONFIG_MODEL_TEXT_UTILS_H

#include <string>

extern const char ALPHA[];   // the 52 ASCII letters, upper case first
extern const char DIGIT[];   // "0123456789"
extern const char hexChar[]; // DIGIT, then "ABCDEFabcdef"
extern const char keyChar[]; // ALPHA, DIGIT, "-"
extern const char oidChar[]; // DIGIT, "."
extern const char special[]; // , = + < > # ; \ "

bool w_my_isspace(long c);
bool w_isBlank(const std::wstring &text);
bool isBlank(const std::string &text);
std::wstring &w_stripLeading(std::wstring &text);
std::string &stripLeading(std::string &text);
std::wstring &w_stripTrailing(std::wstring &text);
std::string &stripTrailing(std::string &text);

// A leading pair of hexadecimal digits: removed from the text and decoded
// into byte; false (and nothing changed) when the text has no such pair.
bool w_hex2byte(std::wstring &text, char &byte);
// The same for the pair at pos, leaving the text as it is.
bool w_hex2byteAt(const std::wstring &text, size_t pos, char &byte);
bool hex2byte(std::string &text, char &byte);
// Appends two upper-case hexadecimal digits of a byte value.
std::string &byte2hex(unsigned value, std::string &text);

std::wstring multibyte2wide(const std::string &text);
std::string wide2multibyte(const std::wstring &text);

#endif
