// prompt_test.cpp - the password prompt under a pseudo-terminal: the echo
// is off while the password is typed and on again afterwards, also when
// the character with code 3 or an interrupt ends the tool; and with its
// input from a file: the first line, an empty password at the end of the
// input, and no password at all for a line longer than 255 characters.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "support/include/catmsg.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The prompt: the continue question of the tool library.
const int kPromptNumber = 69, kPromptCatalog = 29;

bool echoOn(int fd) {
  struct termios t;
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return (t.c_lflag & ECHO) != 0;
}

// A child with the slave side of a new pseudo-terminal as its controlling
// terminal and standard input and output, calling the prompt once and
// sending what it read back through a pipe ("<null>" for none).
class PromptOnTerminal {
public:
  explicit PromptOnTerminal(bool signals = true) {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    struct termios t;
    tcgetattr(slave_, &t);
    t.c_lflag |= ECHO | ICANON;
    if (signals)
      t.c_lflag |= ISIG;
    else
      t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    tcsetattr(slave_, TCSANOW, &t);
    EXPECT_EQ(pipe(result_), 0);
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      close(result_[0]);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      InitPrintMessage();
      char *pw = getPwdWithoutDisplaying(kPromptNumber, kPromptCatalog);
      const std::string back = pw ? pw : "<null>";
      if (write(result_[1], back.data(), back.size()) < 0) _exit(3);
      _exit(0);
    }
    close(result_[1]);
  }
  ~PromptOnTerminal() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    close(result_[0]);
  }
  // Reads the terminal's output until it holds `text` (or 10 s passed).
  bool waitFor(const std::string &text) {
    for (int i = 0; i < 100 && seen_.find(text) == std::string::npos; ++i) {
      struct pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) seen_.append(buf, static_cast<size_t>(n));
      }
    }
    return seen_.find(text) != std::string::npos;
  }
  void type(const std::string &keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }
  // The child's end: its exit status, or 128 + the signal.
  int wait() {
    int st = 0;
    waitpid(pid_, &st, 0);
    waited_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string result() {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(result_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int slave() const { return slave_; }
  // Everything the terminal showed (read until it stays quiet).
  std::string seen() {
    for (;;) {
      struct pollfd p{master_, POLLIN, 0};
      char buf[4096];
      ssize_t n = 0;
      if (poll(&p, 1, 200) <= 0 || (n = read(master_, buf, sizeof buf)) <= 0) return seen_;
      seen_.append(buf, static_cast<size_t>(n));
    }
  }

private:
  int master_ = -1, slave_ = -1, result_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string seen_;
};

std::string promptText() {
  InitPrintMessage();
  // The terminal turns each line feed of the output into a carriage
  // return and a line feed; the prompt's first line is enough.
  const std::string t = getmessage(kPromptNumber, kPromptCatalog, 1);
  return t.substr(0, t.find('\n'));
}

TEST(PasswordPrompt, EchoIsOffWhileTypingAndOnAfterwards) {
  PromptOnTerminal t;
  ASSERT_TRUE(t.waitFor(promptText()));
  EXPECT_FALSE(echoOn(t.slave())) << "no echo while the password is typed";
  t.type("s3cret-Pw\n");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_EQ(t.result(), "s3cret-Pw");
  EXPECT_TRUE(echoOn(t.slave()));
  EXPECT_EQ(t.seen().find("s3cret"), std::string::npos) << "the password was not shown";
}

TEST(PasswordPrompt, CodeThreeEndsTheToolWithTheEchoBackOn) {
  PromptOnTerminal t(false);  // the character reaches the tool as it is
  ASSERT_TRUE(t.waitFor(promptText()));
  t.type("ab\x03\n");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_EQ(t.result(), "") << "nothing returned: the process ended";
  EXPECT_TRUE(echoOn(t.slave()));
}

TEST(PasswordPrompt, AnInterruptEndsTheToolWithTheEchoBackOn) {
  PromptOnTerminal t(true);
  ASSERT_TRUE(t.waitFor(promptText()));
  t.type("ab\x03");
  EXPECT_EQ(t.wait(), 128 + SIGINT);
  EXPECT_TRUE(echoOn(t.slave()));
}

TEST(PasswordPrompt, FromAFile) {
  auto read = [](const std::string &input, int times = 1) {
    return cmdtest::runChild(
        [times] {
          InitPrintMessage();
          for (int i = 0; i < times; ++i) {
            char *pw = getPwdWithoutDisplaying(kPromptNumber, kPromptCatalog);
            printf("[%s]", pw ? pw : "<null>");
            free(pw);
          }
          return 0;
        },
        input);
  };
  const std::string prompt = getmessage(kPromptNumber, kPromptCatalog, 1);
  cmdtest::ChildRun r = read("first line\nsecond\n");
  EXPECT_EQ(r.out, prompt + "\n[first line]");
  r = read("first line\nsecond\n", 2);
  EXPECT_EQ(r.out, prompt + "\n[first line]" + prompt + "\n[second]");
  r = read("");
  EXPECT_EQ(r.out, prompt + "\n[]") << "the end of the input: an empty password";
  r = read("no line feed");
  EXPECT_EQ(r.out, prompt + "\n[no line feed]");
  // 255 characters are a password; 300 are none, and the next line is the
  // next answer.
  const std::string longest(255, 'p');
  r = read(longest + "\n");
  EXPECT_EQ(r.out, prompt + "\n[" + longest + "]");
  r = read(std::string(300, 'q') + "\nnext\n", 2);
  EXPECT_EQ(r.out, prompt + "\n[<null>]" + prompt + "\n[next]");
  EXPECT_EQ(r.err, "") << "no message";
}

} // namespace
