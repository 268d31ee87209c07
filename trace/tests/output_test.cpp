// fmt and flw over a live trace and over files: selection, order, names
// from .tfi files, call depths; and the file trace written through the
// descriptor its holder hands out.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "trace/tests/tfi_sample.h"
#include "trace/tests/trace_fixture.h"

namespace tracetest {
namespace {


// Writes a kind 32 record without data, which takes 44 bytes.
void entry(uint32_t id) { trcWriteRec(0x03200000, id, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); }
// Writes a kind 33 record with the return code as its four data bytes, 48 bytes in all.
void exitRc(uint32_t id, int32_t rc) { trcWriteRec(0x03210000, id, nullptr, 4, &rc, 0, nullptr, 0, nullptr); }

// Gives the process and thread as fmt prints them. The thread number is the kernel's, fetched by a
// direct system call.
std::string ids() {
  return "pid " + std::to_string(getpid()) + "; tid " + std::to_string(syscall(SYS_gettid));
}

class TraceOutput : public TraceTest {};

TEST_F(TraceOutput, FreshTrace) {
  sandboxed([&] {
    ASSERT_EQ(runTool({"on"}).status, 0);
    // Without records both commands print the same four summary lines and succeed.
    for (const char* cmd : {"fmt", "flw"}) {
      ToolResult r = runTool({cmd});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out,
                "Trace wrapped           : no\nSize of trace           : 0 bytes\n"
                "Records in trace        : 0\nRecords formatted       : 0\n");
    }
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

TEST_F(TraceOutput, FormatSelectsOrdersAndNames) {
  sandboxed([&] {
    writeFile(path("osutil.tfi"), kOsutilTfi);
    ASSERT_EQ(runTool({"on"}).status, 0);
    trcInit();
    // Each text has 6 characters and takes 52 bytes. Five of them and the 44-byte entry make the
    // 304 bytes in the expected header.
    for (int i = 1; i <= 5; ++i) writeText(0x03400000, 0x3E010100, "text " + std::to_string(i));
    entry(0x3E010200);
    std::string head = "Trace wrapped           : no\nSize of trace           : 304 bytes\nRecords in trace        : 6\n";
    // Builds the expected output for one text record. The numbers in parentheses are the bytes of
    // its two words: 0x03400000 starts with 3.64, and 0x3E010100 is 62.1.1.0.
    auto rec = [&](int n) {
      return "\n" + std::to_string(n) + "\tdbg_printf   wevldap OSUTIL fileutils::createFile (3.64.62.1.1.0)\n\t" +
             ids() + "\n\ttext " + std::to_string(n) + "\n";
    };
    ToolResult r = runTool({"fmt", "-x", "5"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head + rec(5) + "Records formatted       : 1\n");
    // A range without a start begins at record 1. The names come from the directory given with -d
    // here instead of the environment variable.
    r = runTool({"fmt", "-x", "-2", "-d", dir});
    EXPECT_EQ(r.out, head + rec(1) + rec(2) + "Records formatted       : 2\n");
    // The open range covers records 4 to 6, but the mask 3.64 drops record 6, which has kind 32.
    // The numbers stay those of the trace, even in reverse order.
    r = runTool({"fmt", "-x", "4-", "-r", "-m", "3.64"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.out, head + rec(5) + rec(4) + "Records formatted       : 2\n");
    // A backward range selects nothing. The header still describes the whole trace, since
    // selection affects only the formatted count.
    r = runTool({"fmt", "-x", "3-2"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.out, head + "Records formatted       : 0\n");
    // With -j the identifiers follow on the same line as the name.
    r = runTool({"fmt", "-x", "6", "-j"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.out, head + "\n6\tcei_entry    wevldap OSUTIL fileutils::copyFile (3.32.62.1.2.0); " + ids() +
                         "\nRecords formatted       : 1\n");
    r = runTool({"fmt", "-p", "1", "-x", "1"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.out, head + "Records formatted       : 0\n");

    // Output to a new file; an existing one is refused.
    r = runTool({"fmt", "-", "out.txt"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head + "Records formatted       : 6\n");
    EXPECT_EQ(readFile(path("out.txt")).substr(0, rec(1).size()), rec(1));
    r = runTool({"fmt", "-", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(trcMsgGet(119)) + "\n\n" + trcMsgGet(5) + "\n");

    // A broken file stops the names: message 407.
    writeFile(path("bad.tfi"), "tfiversion 2\n");
    r = runTool({"fmt"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(trcMsgGet(407)) + "\n");
    EXPECT_NE(r.err.find("Wrong tfiversion; should be 1"), std::string::npos) << r.err;
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

TEST_F(TraceOutput, FlowShowsCallDepths) {
  sandboxed([&] {
    writeFile(path("osutil.tfi"), kOsutilTfi);
    ASSERT_EQ(runTool({"on"}).status, 0);
    trcInit();
    const uint32_t f1 = 0x3E010100, f2 = 0x3E010200;
    // Nothing has been entered yet, and the depth stays at 0 instead of going negative. The sample
    // file has no name for this identifier, so question marks are printed.
    exitRc(0x3E030100, 0);  // an exit without its entry: depth 0
    entry(f1);
    writeText(0x03400000, f1, "inside");
    entry(f2);
    exitRc(f2, 0);
    exitRc(f1, 5);
    ToolResult r = runTool({"flw"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.status, 0);
    std::string thread = "\n\npid = " + std::to_string(getpid()) + "; tid = " + std::to_string(syscall(SYS_gettid)) +
                         "; node = 0;\n\n";
    // The second column is the depth. An entry and its exit share one depth, records between them
    // take the depth of the open call, and the second level is indented by two spaces.
    std::string lines =
        "     1  0|cei_exit     OSUTIL ? ::?  -> 0\n"
        "     2  1|cei_entry    OSUTIL fileutils::createFile\n"
        "     3  1|dbg_printf   OSUTIL fileutils::createFile ...\n"
        "     4  2|  cei_entry    OSUTIL fileutils::copyFile\n"
        "     5  2|  cei_exit     OSUTIL fileutils::copyFile -> 0\n"
        "     6  1|cei_exit     OSUTIL fileutils::createFile -> 0x5 = 5\n";
    std::string tail = "Records formatted       : 6      (pid: " + std::to_string(getpid()) + "; tid: " +
                       std::to_string(syscall(SYS_gettid)) + "; node: 0)\n";
    // Two entries of 44 bytes, three exits of 48 and one text of 52 make 284 bytes.
    std::string head = "Trace wrapped           : no\nSize of trace           : 284 bytes\nRecords in trace        : 6\n";
    EXPECT_EQ(r.out, head + thread + lines + tail);
    // Reverse order keeps the depths computed forwards.
    r = runTool({"flw", "-r", "-x", "4-5"}, {"TRCTFIDIR=" + dir});
    EXPECT_EQ(r.out, head + thread + lines.substr(lines.find("     5"), lines.find("     6") - lines.find("     5")) +
                         lines.substr(lines.find("     4"), lines.find("     5") - lines.find("     4")) +
                         "Records formatted       : 2      (pid: " + std::to_string(getpid()) + "; tid: " +
                         std::to_string(syscall(SYS_gettid)) + "; node: 0)\n");
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

TEST_F(TraceOutput, FlowListsAtMostFiftyThreads) {
  sandboxed([&] {
    ASSERT_EQ(runTool({"on"}).status, 0);
    std::vector<pid_t> kids;
    // Each child is a thread of its own with a single entry, which makes two threads more than the
    // listing shows.
    for (int k = 0; k < 52; ++k)
      kids.push_back(forkChild([] {
        trcInit();
        entry(0x3E010100);
        return 0;
      }));
    for (pid_t k : kids) waitChild(k);
    ToolResult r = runTool({"flw"});
    size_t threads = 0;
    // Counts the heading printed before each thread's records.
    for (size_t p = r.out.find("\n\npid = "); p != std::string::npos; p = r.out.find("\n\npid = ", p + 1)) ++threads;
    EXPECT_EQ(threads, 50u);
    // The header still counts all 52 records, so the limit applies to the listing and not to the
    // trace.
    EXPECT_NE(r.out.find("Records in trace        : 52\n"), std::string::npos);
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

TEST_F(TraceOutput, FmtOfAWrappedTrace) {
  sandboxed([&] {
    ASSERT_EQ(runTool({"on", "-l", "65536"}).status, 0);
    trcInit();
    std::string pad(2000, '.');
    // 100 records of over 2000 bytes need about three times the 65536-byte area. The number comes
    // first, and the dots after it let stoi stop in the right place.
    for (int i = 0; i < 100; ++i) writeText(0x03400000, 0x3E010100, "n" + std::to_string(i) + pad);
    ToolResult r = runTool({"fmt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Trace wrapped           : yes\n", 0), 0u) << r.out.substr(0, 200);
    // Oldest shown is a complete record after the newest; the newest is last.
    size_t first = r.out.find("\tn");
    size_t last = r.out.rfind("\tn");
    ASSERT_NE(first, std::string::npos);
    int oldest = std::stoi(r.out.substr(first + 2));
    EXPECT_EQ(std::stoi(r.out.substr(last + 2)), 99);
    // The label is 26 characters long, so the number starts right after it.
    size_t count = std::stoul(r.out.substr(r.out.find("Records in trace        : ") + 26));
    // The records kept are the newest ones without a gap: if the oldest is 70, there must be 30.
    EXPECT_EQ(static_cast<int>(count), 100 - oldest);
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

// File traces: the file is created new and private; writers get its
// descriptor from the holder process and never open a name from the segment.
TEST_F(TraceOutput, FileTrace) {
  sandboxed([&] {
    writeFile(path("taken.trc"), "keep");
    // An existing file makes the start fail, and its contents must be left as they were.
    ToolResult r = runTool({"on", "-f", "taken.trc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Could not create taken.trc.\n");
    EXPECT_EQ(readFile(path("taken.trc")), "keep");

    r = runTool({"on", "-f", "file.trc", "-l", "131072"});
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat(path("file.trc").c_str(), &st), 0);
    // The file can be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    r = runTool({"inf"});
    EXPECT_NE(r.out.find("Trace destination       : file\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("File name               : " + path("file.trc") + "\n"), std::string::npos);

    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k)
      kids.push_back(forkChild([k] {
        // Drops the attachment inherited through fork, so that trcInit goes through the steps of a
        // newly started process.
        trcShmDetach();
        trcInit();
        for (int i = 0; i < 20; ++i) writeText(0x03400000, 0x3E010100, "from " + std::to_string(k));
        return 0;
      }));
    for (pid_t k : kids) EXPECT_EQ(waitChild(k), 0);
    r = runTool({"web_buffer_info"});
    // Two writers with 20 records each give 40, and each 6-character text takes 52 bytes, 2080 in
    // total.
    EXPECT_EQ(r.out, "Y|W|N|" + std::to_string(40 * 52) + "|40|");

    // A name planted in the segment is never opened by a writer.
    trcHeader* h = trcAttach(nullptr, -1, nullptr);
    ASSERT_NE(h, nullptr);
    writeFile(path("victim"), "untouched");
    strcpy(h->fileName, path("victim").c_str());
    pid_t kid = forkChild([] {
      trcShmDetach();
      trcInit();
      writeText(0x03400000, 0x3E010100, "still to the trace");
      return 0;
    });
    EXPECT_EQ(waitChild(kid), 0);
    EXPECT_EQ(readFile(path("victim")), "untouched");
    // The 40 records came first, so the new one is number 41.
    r = runTool({"fmt", "-x", "41"});
    EXPECT_NE(r.out.find("\tstill to the trace\n"), std::string::npos) << r.out;

    // The file alone reads like a dump.
    r = runTool({"fmt", "file.trc", "-x", "1"});
    EXPECT_NE(r.out.find("\tfrom "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Records in trace        : 41\n"), std::string::npos);
    // A trace that already goes to a file isn't dumped; the tool answers with message 208.
    r = runTool({"dmp", "d.trc"});
    EXPECT_EQ(r.out, std::string(trcMsgGet(208)) + "\n");
    EXPECT_EQ(runTool({"off"}).status, 0);

    // A file trace wraps like one in shared memory.
    ASSERT_EQ(runTool({"on", "-f", "wrap.trc", "-l", "65536"}).status, 0);
    // This process is still attached to the trace that was just turned off, so it has to let go
    // before it can join the new one.
    trcShmDetach();
    trcInit();
    std::string pad(2000, '.');
    for (int i = 0; i < 100; ++i) writeText(0x03400000, 0x3E010100, "n" + std::to_string(i) + pad);
    // The dash reads the running trace and the name reads the file by itself; both must show the
    // wrap and end with record 99.
    for (const char* source : {"-", "wrap.trc"}) {
      r = runTool({"fmt", source});
      EXPECT_EQ(r.out.rfind("Trace wrapped           : yes\n", 0), 0u) << source << r.out.substr(0, 200);
      EXPECT_EQ(std::stoi(r.out.substr(r.out.rfind("\tn") + 2)), 99) << source;
    }
    struct stat ws;
    ASSERT_EQ(stat(path("wrap.trc").c_str(), &ws), 0);
    // The file has a 3000-byte header before the area, and wrapping does not make it grow past
    // that.
    EXPECT_EQ(ws.st_size, 3000 + 65536);
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

}  // namespace
}  // namespace tracetest

namespace tracetest {
namespace {

class TraceFilters : public TraceTest {};

TEST_F(TraceFilters, OnFiltersAndTimeStamps) {
  sandboxed([&] {
    // The companion number and the object address must both match for a record to be kept, and -t
    // adds the time stamp looked for below.
    ASSERT_EQ(runTool({"on", "-c", "7", "-this", "0x1234", "-t"}).status, 0);
    trcInit();
    const void* obj = reinterpret_cast<const void*>(0x1234);
    // The object matches, but no companion number has been set yet, so this record is dropped.
    writeText(0x03400000, 0x3E010100, "no companion", obj);
    trcSetCpid(7);
    writeText(0x03400000, 0x3E010100, "kept", obj);
    // The companion number is now right and the object is not, which leaves one record in the
    // trace.
    writeText(0x03400000, 0x3E010100, "other object", reinterpret_cast<const void*>(0x99));
    ToolResult r = runTool({"fmt"});
    EXPECT_NE(r.out.find("Records in trace        : 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; cpid 7; sec "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; this 0x1234\n\tkept\n"), std::string::npos) << r.out;
    EXPECT_EQ(runTool({"off"}).status, 0);

    // The pid filter of on, and -p of fmt.
    ASSERT_EQ(runTool({"on", "-p", std::to_string(getpid())}).status, 0);
    trcInit();
    writeText(0x03400000, 0x3E010100, "mine");
    pid_t kid = forkChild([] {
      trcShmDetach();
      trcInit();
      writeText(0x03400000, 0x3E010100, "not traced");
      return 0;
    });
    EXPECT_EQ(waitChild(kid), 0);
    // One record in the trace shows that the filter of on worked, and one formatted shows that -p
    // of fmt lets the matching process through.
    r = runTool({"fmt", "-p", std::to_string(getpid())});
    EXPECT_NE(r.out.find("Records in trace        : 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Records formatted       : 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

}  // namespace
}  // namespace tracetest
