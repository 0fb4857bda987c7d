#pragma once
// The audio-profile network's one error.

#include <stdexcept>

namespace vvx::engine {

class AudioProfileError : public std::runtime_error {
  public:
    static constexpr const char* domain = "AudioProfile";
    static constexpr int code = 1;
    AudioProfileError() : std::runtime_error("Invalid audio model") {}
};

} // namespace vvx::engine
