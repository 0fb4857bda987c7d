#pragma once
// The installer's mode and its one error type, whose message is a whole sentence for the user.

#include <stdexcept>
#include <string>

namespace vvx::accessory::StickFlasher {

enum class Mode {
    install, // every region: replaces the firmware and its saved settings and pairings
    update,  // the application region only, proving the rest is left as it was
};

class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// No firmware image among the application's resources: this build carries none.
class ImageMissing final : public Failure {
  public:
    using Failure::Failure;
};

} // namespace vvx::accessory::StickFlasher
