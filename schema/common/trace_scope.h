// trace_scope.h - the trace points of the schema libraries, in one place.
//
// Every traced operation opens a TraceScope with its identifier and scope
// kind; the scope writes the entry record at once and the exit record, with
// the code stored in rc, when it ends. debugLine() writes an ordinary-level
// debug text. Both cost one test of the event mask while tracing is off.
// Until the trace facility is linked in, the scopes record nothing.
#ifndef WEV_SCHEMA_TRACE_SCOPE_H
#define WEV_SCHEMA_TRACE_SCOPE_H

namespace schematrace {

// Scope kinds and their entry masks.
enum Kind { KIND33 = 33, KIND43 = 43 };

class TraceScope {
public:
  TraceScope(unsigned long id, Kind kind, const void *object = nullptr)
      : id_(id), kind_(kind), object_(object) {}
  ~TraceScope() = default;
  TraceScope(const TraceScope &) = delete;
  TraceScope &operator=(const TraceScope &) = delete;

  long rc = 0;

private:
  [[maybe_unused]] unsigned long id_;
  [[maybe_unused]] Kind kind_;
  [[maybe_unused]] const void *object_;
};

inline bool debugOn() { return false; }

__attribute__((format(printf, 1, 2))) inline void debugLine(const char *, ...) {}

} // namespace schematrace

#endif
