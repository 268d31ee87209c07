/*
 * holder.cpp - the keeper of a file trace's file.
 *
 * Writers never open a path they read from the shared segment: a name there
 * could make a privileged process write into any file. Instead the process
 * that switches a file trace on creates the file itself and leaves a small
 * holder process behind that keeps the descriptor and hands duplicates to
 * traced processes over a local socket (SCM_RIGHTS). Both sides check who
 * is at the other end: the holder serves root, its own user, the service
 * account and its group; a writer accepts only the holder whose process id
 * the header names, running as a trusted user. The holder ends by itself
 * once the trace's segment is removed.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "trace/buf/local.h"

namespace trcbuf {
namespace {

// Abstract socket names belong to the network namespace; the IPC
// namespace's identity keeps traces of different IPC namespaces apart, and
// the segment's id one trace from the next (the holder of a trace just
// switched off may still be on its way out).
socklen_t socketName(sockaddr_un* addr, int shmId) {
  struct stat st;
  unsigned long ns = stat("/proc/self/ns/ipc", &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  int n = snprintf(addr->sun_path + 1, sizeof addr->sun_path - 1, "wevtrace.%08x.%lu.%d",
                   static_cast<unsigned>(TRC_KEY), ns, shmId);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool peerCred(int fd, ucred* cred) {
  socklen_t len = sizeof *cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0;
}

bool segmentAlive(int shmId) {
  struct shmid_ds ds;
  if (shmctl(shmId, IPC_STAT, &ds) != 0) return false;
  return (ds.shm_perm.mode & SHM_DEST) == 0;
}

[[noreturn]] void serve(int listenFd, int fileFd, int shmId) {
  for (;;) {
    pollfd p = {listenFd, POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (!segmentAlive(shmId)) _exit(0);
    if (r <= 0) continue;
    int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred cred;
    if (peerCred(c, &cred) && (trustedUid(cred.uid) || cred.gid == getegid())) {
      char byte = 'T';
      iovec iov = {&byte, 1};
      char control[CMSG_SPACE(sizeof(int))];
      memset(control, 0, sizeof control);
      msghdr msg = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(cm), &fileFd, sizeof(int));
      (void)sendmsg(c, &msg, MSG_NOSIGNAL);
    }
    close(c);
  }
}

}  // namespace

int holderStart(int fileFd) {
  (void)trustedUid(0);  // looks the service account up before forking
  int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = socketName(&addr, g.shmId);
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int e = errno;
    close(listenFd);
    errno = e;
    return -1;
  }
  int pipeFd[2];
  if (pipe2(pipeFd, O_CLOEXEC) != 0) { int e = errno; close(listenFd); errno = e; return -1; }
  int shmId = g.shmId;
  pid_t mid = fork();
  if (mid < 0) {
    int e = errno;
    close(listenFd); close(pipeFd[0]); close(pipeFd[1]);
    errno = e;
    return -1;
  }
  if (mid == 0) {
    // Intermediate child: start the holder and leave, so that it is
    // nobody's child and never becomes a zombie of the caller.
    setsid();
    if (fork() != 0) _exit(0);
    // Peers see the credentials of the process that listens: the holder.
    if (listen(listenFd, 16) != 0) _exit(1);
    pid_t self = getpid();
    (void)!write(pipeFd[1], &self, sizeof self);
    close(pipeFd[1]);
    sigset_t all;
    sigemptyset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    if (trcPtr) shmdt(trcPtr);
    // Nothing of the caller is kept: no terminal, no pipes, no directory.
    int devnull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(devnull, fd);
    unsigned lo = static_cast<unsigned>(listenFd < fileFd ? listenFd : fileFd);
    unsigned hi = static_cast<unsigned>(listenFd < fileFd ? fileFd : listenFd);
    if (lo > 3) close_range(3, lo - 1, 0);
    if (hi > lo + 1) close_range(lo + 1, hi - 1, 0);
    close_range(hi + 1, ~0U, 0);
    (void)!chdir("/");
    serve(listenFd, fileFd, shmId);
  }
  close(pipeFd[1]);
  close(listenFd);
  int status;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {}
  pid_t holder = -1;
  ssize_t n;
  do n = read(pipeFd[0], &holder, sizeof holder); while (n < 0 && errno == EINTR);
  close(pipeFd[0]);
  if (n != sizeof holder || holder <= 0) { errno = ECHILD; return -1; }
  return holder;
}

int holderAcquire(const trcHeader* header) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_un addr;
  socklen_t len = socketName(&addr, g.shmId);
  int fd = -1;
  ucred cred;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), len) == 0 && peerCred(s, &cred) &&
      cred.pid == header->holderPid && trustedUid(cred.uid)) {
    char byte;
    iovec iov = {&byte, 1};
    char control[CMSG_SPACE(sizeof(int))];
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 1000) == 1 && recvmsg(s, &msg, MSG_CMSG_CLOEXEC) == 1) {
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      if (cm && cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS)
        memcpy(&fd, CMSG_DATA(cm), sizeof fd);
    }
  }
  close(s);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace trcbuf

extern "C" int trcFileAcquire(void) {
  std::lock_guard<std::recursive_mutex> l(trcbuf::lock());
  if (!trcPtr || !(trcPtr->flags & TRC_F_FILE)) { errno = ENOENT; return -1; }
  return trcbuf::holderAcquire(trcPtr);
}
