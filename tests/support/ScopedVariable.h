#pragma once
// An environment variable set (or unset, for none) while the object exists; what it held before
// comes back at the end.

#include <cstdlib>
#include <optional>
#include <string>

namespace vvx::testing {

class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* saved = std::getenv(name)) saved_ = saved;
        set(value);
    }
    ~ScopedVariable() { set(saved_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    // A new value (none: unset) for the rest of the object's life.
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

} // namespace vvx::testing
