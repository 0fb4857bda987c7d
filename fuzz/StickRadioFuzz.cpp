// Fuzzes what arrives from a stick over Bluetooth LE: its advertisement, and sealed frames opened
// by a session. Parsing stays in bounds, and a frame that opens has exactly its ciphertext's size.
#include "app/accessory/AccessorySession.h"
#include "app/accessory/StickAdvertisement.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vvx::accessory;
    const std::span<const std::uint8_t> input(data, size);
    if (const auto ad = parseStickAdvertisement(input); ad && ad->identity.size() != 8)
        __builtin_trap();

    static const AccessorySession::Key key{};
    static const AccessorySession::Nonce nonce{};
    auto session = AccessorySession::withNonces(key, nonce, nonce);
    if (!session) return 0;
    if (const auto payload = session->open(input);
        payload && payload->size() + AccessorySession::kFrameOverhead != size)
        __builtin_trap();
    return 0;
}
