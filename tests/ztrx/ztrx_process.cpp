#include "tests/ztrx/ztrx_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace ztrx::cli::testing {
namespace {

std::string FromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string ProgramUnderTest() { return FromEnvironment("ZTRX_TEST_PROGRAM", ZTRX_BUILT_PROGRAM); }
std::string RunnerUnderTest() { return FromEnvironment("ZTRX_TEST_RUNNER", ""); }

namespace {

Ran RunOnce(const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (!RunnerUnderTest().empty()) command.push_back(RunnerUnderTest());
  command.push_back(ProgramUnderTest());
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::string folder = (std::filesystem::temp_directory_path() / "ztrx-run-XXXXXX").string();
  Ran ran;
  if (::mkdtemp(folder.data()) == nullptr) return ran;
  const std::string out_path = folder + "/out", err_path = folder + "/err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int wait_status = 0;
  if (spawned == 0 && ::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
    ran.status = WEXITSTATUS(wait_status);
  }
  ran.out = ReadAll(out_path);
  ran.err = ReadAll(err_path);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return ran;
}

// Whether a run failed in the runner before the program started: Wine says so
// on stderr with lines of its own ("wine: ...") and the program wrote nothing.
// Every failure of the program itself writes a message of its own.
bool RunnerFailedToStart(const Ran& ran) {
  if (RunnerUnderTest().empty() || ran.status == 0 || !ran.out.empty()) return false;
  return ran.err.empty() || ran.err.rfind("wine", 0) == 0 || ran.err.find("\nwine") != std::string::npos;
}

}  // namespace

Ran RunZtrx(const std::vector<std::string>& args) {
  // A loaded machine occasionally fails to start a Wine process; such a run
  // changed nothing, so it is made again rather than blamed on the program.
  Ran ran = RunOnce(args);
  for (int retry = 0; retry < 2 && RunnerFailedToStart(ran); ++retry) ran = RunOnce(args);
  return ran;
}

}  // namespace ztrx::cli::testing
