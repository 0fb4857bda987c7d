#pragma once
// Runs a program with an argument list (never through a shell) and collects what it printed.

#include <chrono>
#include <string>
#include <vector>

namespace vvx::platform {

struct ProcessResult {
    bool ran = false;   // false: the program could not be started, or was killed at the time-out
    int exitCode = -1;  // the program's exit status when it ran to its end
    std::string output; // standard output
    std::string error;  // standard error, or why the program did not run
    bool succeeded() const noexcept { return ran && exitCode == 0; }
};

class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    // argv[0] is looked up on PATH. Blocks until the program ends or the time-out passes.
    virtual ProcessResult run(const std::vector<std::string>& argv,
                              std::chrono::milliseconds timeout) = 0;
};

class SystemCommandRunner final : public CommandRunner {
  public:
    ProcessResult run(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout) override;
};

} // namespace vvx::platform
