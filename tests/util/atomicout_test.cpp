/*
 * Exercises AtomicOutput on the real file system: text goes through a stdio stream and appears
 * under the target name only after commit(). The tests work in temporary directories and judge the
 * outcome by file contents, inode numbers and directory listings, so a leftover temporary shows up
 * as well as a wrong target. Cases that lower a process limit or die by a signal run in a forked
 * child, whose wait status carries the verdict to the parent.
 */
#include "util/atomicout.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace svmtarn;

namespace {

// Owns a fresh directory and deletes it when destroyed. Tests declare it before their AtomicOutput
// objects, so those are destroyed first, while the directory still exists.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/atomicout_XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Names come in readdir order, which is unspecified; callers therefore compare a list of one
  // name, or just the size.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
    return names;
  }
};

// A file that cannot be opened reads as an empty string; use inode() to tell a missing file from
// an empty one.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// caller goes on.
void spit(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

ino_t inode(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(AtomicOutput, CommitReplacesTheTargetWithANewFile) {
  TempDir dir;
  const std::string target = dir.path + "/out.txt";
  spit(target, "old");
  const ino_t before = inode(target);
  {
    AtomicOutput out(target);
    ASSERT_TRUE(out.ok());
    std::fputs("new contents\n", out.file());
    EXPECT_EQ(slurp(target), "old");  // nothing visible before the commit
    ASSERT_TRUE(out.commit()) << out.reason();
  }
  EXPECT_EQ(slurp(target), "new contents\n");
  // A different inode shows that another file took over the name, rather than the old one being
  // rewritten in place.
  EXPECT_NE(inode(target), before);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicOutput, AnUncommittedOutputLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  const std::string target = dir.path + "/out.txt";
  spit(target, "old");
  {
    AtomicOutput out(target);
    ASSERT_TRUE(out.ok());
    std::fputs("half", out.file());
    // The target and the temporary beside it; a rename works only within one file system.
    EXPECT_EQ(dir.entries().size(), 2u);
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicOutput, FailuresGiveTheSystemsReason) {
  TempDir dir;
  struct Case {
    std::string target;
    std::string reason;
  } cases[] = {
      {dir.path + "/missing/out.txt", "No such file or directory"},
      {dir.path, "Is a directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    AtomicOutput out(c.target);
    // Opening may already have failed, and then there is no stream to write to; commit() must
    // still return false and reason() must still hold the cause.
    if (out.ok()) {
      std::vector<char> block(1 << 16, 'x');
      std::fwrite(block.data(), 1, block.size(), out.file());
    }
    EXPECT_FALSE(out.commit()) << c.target;
    EXPECT_EQ(out.reason(), c.reason) << c.target;
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(AtomicOutput, AFileSizeLimitIsAWriteErrorAndTheTargetSurvives) {
  TempDir dir;
  const std::string target = dir.path + "/out.txt";
  spit(target, "old");
  pid_t pid = ::fork();
  if (pid == 0) {
    // The limit cannot be lifted again by an ordinary process, hence the child. Writing 5000 bytes
    // past a limit of 1000 raises SIGXFSZ, which kills by default, so the handlers must be
    // installed before the write for commit() to report the error.
    struct rlimit lim = {1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    installOutputCleanupHandlers();  // as the program's main does
    AtomicOutput out(target);
    std::vector<char> block(5000, 'x');
    std::fwrite(block.data(), 1, block.size(), out.file());
    bool committed = out.commit();
    // _exit skips destructors, so the child does not delete the directory that the parent still
    // checks.
    _exit(!committed && out.reason() == "File too large" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

// With the program's handlers installed, a signal removes the live
// temporary; without them (a host program's own handling) the library
// installs nothing and the host's handler stays.
TEST(AtomicOutput, ASignalRemovesTheLiveTemporary) {
  TempDir dir;
  const std::string target = dir.path + "/out.txt";
  spit(target, "old");
  pid_t pid = ::fork();
  if (pid == 0) {
    installOutputCleanupHandlers();
    AtomicOutput out(target);
    std::fputs("half", out.file());
    std::raise(SIGTERM);
    // Reached only if the signal did not end the child; WIFSIGNALED then fails in the parent.
    // Since the signal ends the child inside raise, the destructor of out cannot be what removed
    // the temporary.
    _exit(3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
}

namespace {
extern "C" void hostHandler(int) {}
}  // namespace

TEST(AtomicOutput, TheLibraryLeavesTheHostsSignalHandlersAlone) {
  TempDir dir;
  struct sigaction mine {
  }, old{}, after{};
  mine.sa_handler = hostHandler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &mine, &old), 0);
  {
    AtomicOutput out(dir.path + "/out.txt");
    std::fputs("x", out.file());
    EXPECT_TRUE(out.commit());
  }
  ::sigaction(SIGTERM, &old, &after);
  // The restoring sigaction call also hands back the handler in force until then, so this covers
  // opening, writing and commit().
  EXPECT_EQ(after.sa_handler, hostHandler);
}

TEST(AtomicOutput, APairIsFinishedWholeBeforeEitherIsRenamed) {
  TempDir dir;
  const std::string lab = dir.path + "/d.lab", dat = dir.path + "/d.dat";
  AtomicOutput labOut(lab), datOut(dat);
  std::fputs("1 1\n", labOut.file());
  std::fputs("x", datOut.file());
  ASSERT_TRUE(labOut.finish() && datOut.finish());
  // finish() has completed both files, yet the target name does not exist: a write error in either
  // one would show before any rename.
  EXPECT_EQ(inode(lab), 0u);
  ASSERT_TRUE(datOut.commit());
  ASSERT_TRUE(labOut.commit());
  EXPECT_EQ(slurp(lab), "1 1\n");
  EXPECT_EQ(slurp(dat), "x");
}

}  // namespace
