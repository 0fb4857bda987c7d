/*
 * Turns safetensors bytes into named float tensors plus string metadata. parse splits off the
 * 8-byte length prefix, the JSON header and the data buffer. It then hands each header member
 * other than "__metadata__" to readTensor, which checks dtype, shape and offsets against the
 * buffer before widening every element to float. load fetches the bytes from the shared sealed
 * container's entry, and read takes them from a memory-mapped file; both end in parse. Malformed
 * input throws EngineError "bad data".
 */
#include "engine/assets/ArrayFile.h"

#include "engine/assets/ByteOrder.h"
#include "engine/assets/MappedFile.h"
#include "engine/assets/SealedContainer.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>

namespace vvx::engine {

namespace {

// The safetensors layout: an unsigned 64-bit little-endian header length H, H bytes of JSON
// (tensor name -> {"dtype", "shape", "data_offsets": [begin, end]}, plus an optional
// "__metadata__" object of strings), then the byte buffer that the offsets point into.

[[noreturn]] void badData() {
    // Every parse check uses this one message, so the caller learns only that the payload is
    // malformed, not which check failed.
    throw EngineError("bad data");
}

enum class ElementType { f32, f16, bf16 };

std::optional<ElementType> elementType(const std::string& name) {
    if (name == "F32") return ElementType::f32;
    if (name == "F16") return ElementType::f16;
    if (name == "BF16") return ElementType::bf16;
    return std::nullopt;
}

// F16 and BF16 are both two bytes wide; readTensor relies on this size to match the byte range to
// the element count.
std::uint64_t elementSize(ElementType type) {
    return type == ElementType::f32 ? 4 : 2;
}

// Rebuilds a half's bits as a float's: the sign moves from bit 15 to bit 31, the 10 mantissa bits
// shift up 13 into the 23-bit field, and the exponent is rebiased from 15 to 127.
float halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits = 0;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13); // infinity or NaN
    } else if (exponent != 0) {
        // Adding 112 (127 - 15) rebiases a normal exponent; for example half 0x3C00 (exponent 15,
        // mantissa 0) becomes exponent 127, the float 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // Subnormal: shift the leading one into the implicit position.
        exponent = 113;
        // Each shift lowers the exponent by one until bit 10 is set; mantissa 1, the smallest
        // subnormal, shifts 10 times, leaving exponent 103, which is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    } else {
        // A zero keeps only its sign bit, so negative zero stays negative.
        bits = sign;
    }
    return std::bit_cast<float>(bits);
}

// BF16 is the upper half of a float's bits, so a 16-bit shift restores it exactly; 0x3F80 becomes
// 1.0f.
float brainToFloat(std::uint16_t value) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(value) << 16);
}

// A JSON number as a non-negative 64-bit count, or nothing.
std::optional<std::uint64_t> count(const nlohmann::json& value) {
    // Both JSON integer kinds are accepted; a negative integer, a float or a non-number gives
    // nothing.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

Tensor readTensor(const nlohmann::json& info, std::span<const std::uint8_t> buffer) {
    if (!info.is_object()) badData();
    const auto dtype = info.find("dtype");
    const auto shape = info.find("shape");
    const auto offsets = info.find("data_offsets");
    if (dtype == info.end() || shape == info.end() || offsets == info.end()) badData();
    if (!dtype->is_string() || !shape->is_array() || !offsets->is_array() || offsets->size() != 2)
        badData();
    const auto type = elementType(dtype->get<std::string>());
    if (!type) badData();

    Tensor tensor;
    std::uint64_t elements = 1;
    // The element count is the product of the extents: an empty shape leaves it at 1, a scalar,
    // and any zero extent makes it 0.
    for (const auto& dimension : *shape) {
        const auto extent = count(dimension);
        // Each extent must fit in int64_t because the shape is stored signed.
        if (!extent ||
            *extent > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            badData();
        // A product that overflows 64 bits is rejected instead of wrapping to a small count.
        if (__builtin_mul_overflow(elements, *extent, &elements)) badData();
        tensor.shape.push_back(static_cast<std::int64_t>(*extent));
    }
    const auto begin = count((*offsets)[0]);
    const auto end = count((*offsets)[1]);
    // Offsets count from the start of the buffer after the header and must form an ordered range
    // inside it.
    if (!begin || !end || *begin > *end || *end > buffer.size()) badData();
    // Compared as a division so that a huge element count cannot overflow the byte count.
    const std::uint64_t bytes = *end - *begin;
    const std::uint64_t size = elementSize(*type);
    // Shape [2, 3] as F16, for example, needs exactly 12 bytes; any other length is refused.
    if (bytes % size != 0 || bytes / size != elements) badData();

    const std::uint8_t* p = buffer.data() + *begin;
    // Values are decoded one at a time from explicit little-endian bytes, so the buffer needs no
    // alignment.
    tensor.values.resize(elements);
    for (std::uint64_t i = 0; i < elements; ++i) {
        switch (*type) {
        case ElementType::f32:
            tensor.values[i] = std::bit_cast<float>(readLittle32(p + 4 * i));
            break;
        case ElementType::f16:
            tensor.values[i] = halfToFloat(readLittle16(p + 2 * i));
            break;
        case ElementType::bf16:
            tensor.values[i] = brainToFloat(readLittle16(p + 2 * i));
            break;
        }
    }
    return tensor;
}

} // namespace

ArrayFile::ArrayFile(std::map<std::string, Tensor, std::less<>> arrays,
                     std::map<std::string, std::string, std::less<>> metadata)
    : arrays_(
          std::make_shared<const std::map<std::string, Tensor, std::less<>>>(std::move(arrays))),
      metadata_(std::make_shared<const std::map<std::string, std::string, std::less<>>>(
          std::move(metadata))) {}

ArrayFile ArrayFile::load(std::string_view entryName) {
    // The container is opened on first use; a null pointer means it could not be opened.
    const SceneAsset* container = SceneAsset::shared();
    if (container == nullptr || !container->contains(entryName))
        throw EngineError("no entry " + std::string(entryName));
    return parse(container->entry(entryName));
}

ArrayFile ArrayFile::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) badData();
    const std::uint64_t headerLength = readLittle64(bytes.data());
    // Subtracting 8 from the size, instead of adding 8 to the length, keeps a huge header length
    // from wrapping.
    if (headerLength > bytes.size() - 8) badData();
    const auto header = bytes.subspan(8, headerLength);
    const auto buffer = bytes.subspan(8 + headerLength);

    // With exceptions off, invalid JSON gives a discarded value instead of a throw.
    const auto json = nlohmann::json::parse(header.begin(), header.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) badData();

    std::map<std::string, Tensor, std::less<>> arrays;
    std::map<std::string, std::string, std::less<>> metadata;
    for (const auto& [name, info] : json.items()) {
        if (name == "__metadata__") {
            if (!info.is_object()) badData();
            for (const auto& [key, value] : info.items()) {
                if (!value.is_string()) badData();
                metadata.emplace(key, value.get<std::string>());
            }
        } else {
            // One bad member fails the whole file; no partial set of arrays is returned.
            arrays.emplace(name, readTensor(info, buffer));
        }
    }
    return ArrayFile(std::move(arrays), std::move(metadata));
}

ArrayFile ArrayFile::read(const std::string& path) {
    // The mapping lasts only for this call, and parse copies every value out before it is
    // unmapped.
    return parse(MappedFile(path).bytes());
}

const Tensor& ArrayFile::array(std::string_view name) const {
    const auto found = arrays_->find(name);
    if (found == arrays_->end()) throw EngineError("missing " + std::string(name));
    return found->second;
}

bool ArrayFile::contains(std::string_view name) const {
    return arrays_->contains(name);
}

} // namespace vvx::engine
