// Child processes of a test: a function run in a forked child with its output over a
// pipe, the test binary started afresh as its own child, and waiting for a file that
// another process writes.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace korvel_test {

struct ChildRun {
  int status = -1;  // as waitpid gives it
  std::string out;  // what the child wrote to its pipe (or its standard error)
  bool Exited(int code) const;
};

// Runs fn in a forked child; what fn returns goes back through a pipe. The child
// exits with 0 when the whole text was written, 91 when not.
ChildRun RunInChild(const std::function<std::string()>& fn);

// Path of the running test binary.
std::string SelfPath();

// Starts the running test binary again with argv (argv[0] first) and its environment
// less the names in unset, plus setEnv ("NAME=value"); collects its standard error.
ChildRun RunSelf(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv,
                 const std::vector<std::string>& unset = {});

// In a forked child about to start a program: every signal back to its default
// action and none blocked, whatever the test was started with (nohup ignores SIGHUP,
// a background job of a script SIGINT), so that a signal the test sends acts.
void DefaultSignals();

// Runs argv[0] (a path) with the rest as its arguments: signals at their defaults,
// standard input from /dev/null, standard output to outPath and standard error to
// errPath (left as it is when empty), with setEnv ("NAME=value") added. Its exit
// status, or 128 + the signal that ended it; -1 when it could not be started.
int RunToFiles(const std::vector<std::string>& argv, const std::string& outPath,
               const std::string& errPath = "", const std::vector<std::string>& setEnv = {});

// Waits until path exists, up to cMillis; false when it never appeared.
bool WaitForFile(const std::string& path, int cMillis = 20000);

}  // namespace korvel_test
