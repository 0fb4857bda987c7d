/*
 * Builds the seven UUID strings once, on first use, by printing each enumerator's number as two
 * hex digits into the pattern; slot 0 stays empty.
 */
#include "app/accessory/StickGatt.h"

#include <array>
#include <cstdio>

namespace vvx::accessory {

const std::string& uuid(StickGatt which) {
    static const std::array<std::string, 8> uuids = [] {
        std::array<std::string, 8> out;
        for (std::size_t n = 1; n < out.size(); ++n) {
            char text[40];
            std::snprintf(text, sizeof text, "0B7E00%02zX-5A1D-4C8E-9F3A-2D6C0E4B7A10", n);
            out[n] = text;
        }
        return out;
    }();
    return uuids[static_cast<std::size_t>(which)];
}

} // namespace vvx::accessory
