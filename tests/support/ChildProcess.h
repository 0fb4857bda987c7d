#pragma once
// A child process for tests: started with extra environment, output to a file, stopped (and
// reaped) when it goes out of scope. It is killed besides when the thread that started it ends,
// so it never outlives the test process, even one that crashes, is killed or never destroys it;
// start children on a thread that lives as long as they must. Every wait is bounded.

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vvx::testing {

class ChildProcess {
  public:
    // Starts argv[0] (looked up in PATH); stdout and stderr go to outputPath (or /dev/null).
    // Throws std::runtime_error when it can't be started.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment,
                 const std::string& outputPath = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL when it has not ended within grace; reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
    // SIGKILL at once; reaps it.
    void kill();
    // Waits, bounded, for the child to end by itself; its exit status, or -1 on timeout.
    int wait(std::chrono::milliseconds timeout);

  private:
    bool reap(bool block);
    pid_t pid_ = -1;
    int status_ = 0;
};

// Runs a command to completion with extra environment; its exit status and output. A command
// still running after timeout is killed and reported as -1.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace vvx::testing
