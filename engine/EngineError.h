#pragma once
// The engine's one error: a message, shown as it stands.

#include <stdexcept>
#include <string>

namespace vvx::engine {

class EngineError : public std::runtime_error {
  public:
    explicit EngineError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace vvx::engine
