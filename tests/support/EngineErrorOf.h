#pragma once
// What an action throws, as one text a test compares: the message of an EngineError, "other: "
// and the text of any other exception, "(no error)" when it returns.

#include "engine/EngineError.h"

#include <exception>
#include <functional>
#include <string>

namespace vvx::testing {

inline std::string engineErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const engine::EngineError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "(no error)";
}

} // namespace vvx::testing
