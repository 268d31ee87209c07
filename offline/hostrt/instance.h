// instance.h - what the runtime asks about the instance: the repository's
// answers (through the look-up the program installs) and the rule for
// files the configuration names.
#ifndef WEV_OFFLINE_HOSTRT_INSTANCE_H
#define WEV_OFFLINE_HOSTRT_INSTANCE_H

namespace hostrt {

// New texts or null (see InstanceLookup in hostrt.h).
char* instanceErrorLogPath(const char* instance);
char* instanceLocation(const char* instance, int* rc);

// Whether a file the configuration names may be deleted and made anew by
// this process: always when the process is not the super-user; as the
// super-user only a regular file (not a link) that the instance owner
// owns, so that an owner-edited path cannot make root remove another file.
bool mayReplaceInstanceFile(const char* path);

// Whether a log file the configuration names is there or may be made for
// the instance owner (mode 0660), and then is. As the super-user a new
// file is made only in a folder that root or the instance owner holds and
// others cannot write: a path the owner edited into the file cannot make
// root create an owner's file elsewhere.
bool usableLogFile(const char* path);

// Whether this process may load the library at path: always when it is not
// the super-user; as the super-user only a file (links followed) that root
// owns and nobody else may write.
bool rootMayLoad(const char* path);

}  // namespace hostrt

#endif
