#pragma once
// A modal question to the user, described without a toolkit: the shell shows it (activating the
// application first) and answers whether the first button was chosen.

#include <functional>
#include <string>

namespace vvx::setup {

struct Alert {
    std::string title;
    std::string text;
    std::string firstButton;
    std::string secondButton;
    // The first button destroys something: it is shown as such.
    bool destructive = false;
    bool operator==(const Alert&) const = default;
};

using RunAlert = std::function<bool(const Alert&)>;

} // namespace vvx::setup
