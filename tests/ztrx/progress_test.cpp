// The progress line of build, verify and apply: drawn on a terminal's standard
// error (a pseudo-terminal here), never on standard output, never when
// standard error is a file. ZTRX_PROGRESS_DELAY=0 draws it at once, so that
// these small trees show it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ztrx/cli_test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace ztrx::cli::testing {
namespace {

using packer::testing::ProgramLike;
using packer::testing::Recompiled;
using packer::testing::WriteTree;

bool HasControlCharacters(const std::string& text) {
  return text.find('\r') != std::string::npos || text.find('\033') != std::string::npos;
}

struct RanOnTerminal {
  int status = -1;
  std::string out;       // standard output, a file
  std::string terminal;  // what standard error, a pseudo-terminal, showed
};

#ifndef _WIN32
// Runs the program with standard error on a pseudo-terminal and standard output on a file.
RanOnTerminal RunOnTerminal(const std::vector<std::string>& args, const std::string& out_path) {
  RanOnTerminal ran;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return ran;
  const std::string slave = ::ptsname(master);
  std::vector<std::string> words = {ProgramUnderTest()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ::close(master);
    return ran;
  }
  // Read while it runs: a full terminal buffer would stop the program.
  char buffer[4096];
  int wait_status = 0;
  bool exited = false;
  while (!exited) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) ran.terminal.append(buffer, static_cast<std::size_t>(got));
    }
    exited = ::waitpid(pid, &wait_status, WNOHANG) == pid;
  }
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) break;
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    ran.terminal.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(master);
  ran.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return ran;
}
#endif

class ProgressTest : public CliTest {
 protected:
  void SetUp() override {
    ::setenv("ZTRX_PROGRESS_DELAY", "0", 1);
    WriteTree(dir / "old", {{"app.exe", ProgramLike(1, 60000)}, {"data/a.bin", ProgramLike(3, 20000)}});
    WriteTree(dir / "new", {{"app.exe", Recompiled(ProgramLike(1, 60000), 16, 300, 2)},
                            {"data/a.bin", ProgramLike(4, 20000)}});
    WriteTree(dir / "target", {{"app.exe", ProgramLike(1, 60000)}, {"data/a.bin", ProgramLike(3, 20000)}});
  }
  void TearDown() override { ::unsetenv("ZTRX_PROGRESS_DELAY"); }

  std::vector<std::vector<std::string>> Commands() const {
    return {{"build", "--old", dir / "old", "--new", dir / "new", "--json", "-o", dir / "update.pkg"},
            {"verify", "--old", dir / "old", "--new", dir / "new", dir / "update.pkg"},
            {"apply", "--yes", dir / "update.pkg", dir / "target"}};
  }
};

TEST_F(ProgressTest, NoneWhenStandardErrorIsNotATerminal) {
  for (const std::vector<std::string>& command : Commands()) {
    Ran ran = RunZtrx(command);
    EXPECT_EQ(ran.status, 0) << command[0] << ": " << ran.err;
    EXPECT_FALSE(HasControlCharacters(ran.err)) << command[0] << ": " << ran.err;
    EXPECT_FALSE(HasControlCharacters(ran.out)) << command[0] << ": " << ran.out;
  }
}

TEST_F(ProgressTest, OnATerminalEachCommandDrawsItsStagesOnStandardErrorOnly) {
  if (TestingWindowsProgram()) GTEST_SKIP() << "pseudo-terminals are POSIX";
#ifndef _WIN32
  const char* stages[] = {"planning: ", "installing: ", "installing: "};
  const std::vector<std::vector<std::string>> commands = Commands();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::vector<std::string>& command = commands[i];
    RanOnTerminal ran = RunOnTerminal(command, dir / "out.txt");
    EXPECT_EQ(ran.status, 0) << command[0] << ": " << ran.terminal;
    EXPECT_NE(ran.terminal.find(std::string("\r\033[K") + stages[i]), std::string::npos) << command[0] << ": " << ran.terminal;
    // Build and verify count files too (apply knows only how far it read the package).
    if (command[0] != "apply") EXPECT_NE(ran.terminal.find(" files"), std::string::npos) << command[0];
    // The line is erased before the command ends, and standard output (JSON for build) holds none of it.
    EXPECT_TRUE(ran.terminal.ends_with("\r\033[K")) << command[0] << ": " << ran.terminal;
    const std::string out = Read("out.txt");
    EXPECT_FALSE(HasControlCharacters(out)) << command[0] << ": " << out;
    if (command[0] == "build") EXPECT_EQ(out.substr(0, 11), "{\"output\": ") << out;
  }
#endif
}

}  // namespace
}  // namespace ztrx::cli::testing
