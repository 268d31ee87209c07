/*
 * api_messages.cpp - message texts of the status record's codes and of
 * SQLSTATE classes (built in, wrapped at the caller's width).
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/qx7/admin/include/qx7adm.h"

namespace {

struct Text {
  int code;
  const char* text;
};
const Text kTexts[] = {
    {-601, "The name of the object to be created is identical to the existing name \"&\"."},
    {-1018, "The node name \"&\" specified in the CATALOG NODE command already exists."},
    {-1026, "The database manager is already active."},
    {-1032, "No start database manager command was issued."},
    {-1035, "The database is currently in use."},
    {-1224, "The database manager is not able to accept new requests, has terminated all requests in progress, "
            "or has terminated the request because of resource limits."},
    {-1326, "The file or directory \"&\" cannot be accessed."},
    {-1403, "The username and/or password supplied is incorrect."},
    {-1427, "An instance attachment does not exist."},
    {-2036, "The path for the file or device \"&\" is not valid."},
    {-2061, "An attempt to access the media \"&\" was denied."},
    {-30082, "Security processing failed with reason \"24\" (\"USERNAME AND/OR PASSWORD INVALID\")."},
    {-9001, "No current instance is set (QX7INSTANCE)."},
    {-9002, "The name \"&\" is not valid or too long."},
    {-9003, "The instance \"&\" is not known."},
    {-9004, "The node \"&\" is not catalogued."},
    {-9005, "The database alias \"&\" is not catalogued."},
    {-9006, "The database alias \"&\" already exists."},
    {-9007, "The database \"&\" already exists."},
    {-9008, "The database or table space \"&\" is not known."},
    {-9009, "The path \"&\" does not exist."},
    {-9010, "The caller is not authorised: &."},
    {-9011, "The request is not possible over a TCP attachment."},
    {-9012, "The request needs a local database."},
    {-9013, "A communication error occurred: &."},
    {-9014, "The instance did not start: &."},
    {-9015, "The instance did not stop: &."},
    {-9016, "The backup image is missing or damaged: &."},
    {-9017, "The database server reported an error: &."},
    {-9018, "An argument is not valid: &."},
    {100, "No row was found for FETCH, UPDATE or DELETE; or the result of a query is an empty table."},
    {9040, "The snapshot buffer is full; only part of the data was returned."},
};

struct StateClass {
  const char* cls;
  const char* text;
};
const StateClass kClasses[] = {
    {"00", "Successful completion."},          {"01", "Warning."},
    {"02", "No data."},                        {"08", "Connection exception."},
    {"22", "Data exception."},                 {"23", "Constraint violation."},
    {"28", "The authorization is not valid."}, {"3D", "Invalid catalog name."},
    {"40", "Transaction rollback."},           {"42", "Syntax error or access rule violation."},
    {"53", "Insufficient resources."},         {"55", "Object not in prerequisite state."},
    {"57", "Operator intervention."},          {"58", "System error."},
    {"QX", "Database utility error."},
};

// Lines of at most width characters, broken at blanks where possible.
int wrapped(const std::string& text, char* buffer, int16_t size, int16_t width) {
  if (!buffer || size <= 0 || width <= 0) return -1;
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + static_cast<size_t>(width));
    if (end < text.size()) {
      size_t blank = text.rfind(' ', end);
      if (blank != std::string::npos && blank > at) end = blank;
    }
    out.append(text, at, end - at);
    out += '\n';
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  if (out.size() >= static_cast<size_t>(size)) out.resize(static_cast<size_t>(size) - 1);
  std::memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = '\0';
  return static_cast<int>(out.size());
}

}  // namespace

extern "C" {

int qxmsgtext(char* buffer, int16_t size, int16_t width, const char*, const sqlca* ca) {
  if (!ca) return -1;
  const int code = ca->sqlcode;
  std::string tokens(ca->sqlerrmc, static_cast<size_t>(ca->sqlerrml > 0 && ca->sqlerrml <= 70 ? ca->sqlerrml : 0));
  for (char& c : tokens)
    if (static_cast<unsigned char>(c) == 0xFF) c = ' ';
  char head[24];
  const int a = code < 0 ? -code : code;
  if (code <= -9000) snprintf(head, sizeof head, "QXL%04dN  ", a % 10000);
  else snprintf(head, sizeof head, "SQL%04d%c  ", a % 100000, code < 0 ? 'N' : 'W');
  std::string text = code == 0 ? "SQL0000W  The command completed successfully." : "";
  if (code != 0) {
    const char* body = nullptr;
    for (const auto& t : kTexts)
      if (t.code == code) body = t.text;
    std::string b = body ? body : "An error occurred: &.";
    size_t amp = b.find('&');
    if (amp != std::string::npos) b.replace(amp, 1, tokens);
    text = head + b + "  SQLSTATE=" + std::string(ca->sqlstate, 5);
  }
  return wrapped(text, buffer, size, width);
}

int qxstatetext(char* buffer, int16_t size, int16_t width, const char* state) {
  if (!state || strnlen(state, 6) < 5) return -1;
  const char* cls = "Unknown state class.";
  for (const auto& c : kClasses)
    if (!strncmp(state, c.cls, 2)) cls = c.text;
  return wrapped("SQLSTATE " + std::string(state, 5) + ": " + cls, buffer, size, width) < 0 ? -1 : 0;
}

}  // extern "C"
