#include "engine/io/CheckStatus.h"

#include "engine/EngineError.h"

#include <string>

namespace vvx::engine {

void checkStatus(platform::AudioStatus status, std::string_view step) {
    if (status == 0) return;
    throw EngineError(std::string(step) + " failed: " + platform::audioStatusText(status) + " (" +
                      std::to_string(status) + ")");
}

} // namespace vvx::engine
