// Fuzzes what the maker's web service sends that the application reads: the update feed and the
// terms document. The first byte picks which.
#include "app/setup/FeedUpdateFramework.h"
#include "app/setup/Terms.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        try {
            vvx::setup::FeedUpdateFramework::newestBuild(text);
        } catch (const nlohmann::json::exception&) {
        }
    } else if (const auto document = vvx::setup::Terms::decodeDocument(text)) {
        if (document->version < 1 || document->body.empty()) __builtin_trap();
        vvx::setup::Terms::encodeDocument(*document).dump();
    }
    return 0;
}
