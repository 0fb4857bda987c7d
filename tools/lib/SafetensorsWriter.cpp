#include "tools/lib/SafetensorsWriter.h"

#include "tools/lib/FileWriting.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <stdexcept>

namespace vvx::tools {

namespace {

const char* typeName(StoredType type) {
    switch (type) {
    case StoredType::f32:
        return "F32";
    case StoredType::f16:
        return "F16";
    case StoredType::bf16:
        return "BF16";
    }
    return "";
}

void appendLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

std::uint16_t floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) // NaN: keep it quiet and keep the top payload bits
        return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x3FFu));
    if (magnitude >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u); // >= 65520
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: count units of 2^-24, rounded to nearest even (the
        // scaling is exact). A result of 0x400 is correctly the smallest normal.
        const float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;
        return static_cast<std::uint16_t>(sign |
                                          static_cast<std::uint32_t>(std::nearbyint(scaled)));
    }
    std::uint32_t half = (magnitude >> 13) - (112u << 10); // rebias the exponent from 127 to 15
    const std::uint32_t rest = magnitude & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

std::uint16_t floatToBrain(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if ((bits & 0x7FFFFFFFu) > 0x7F800000u) return static_cast<std::uint16_t>((bits >> 16) | 0x40u);
    return static_cast<std::uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
}

void SafetensorsWriter::add(const std::string& name, std::vector<std::int64_t> shape,
                            std::span<const float> values, StoredType type) {
    if (name == "__metadata__" || tensors_.contains(name))
        throw std::invalid_argument("tensor name taken: " + name);
    std::uint64_t elements = 1;
    for (const auto extent : shape) {
        if (extent < 0) throw std::invalid_argument("negative dimension in " + name);
        elements *= static_cast<std::uint64_t>(extent);
    }
    if (elements != values.size())
        throw std::invalid_argument("values do not fill the shape of " + name);

    Entry entry{std::move(shape), type, {}};
    entry.data.reserve(values.size() * (type == StoredType::f32 ? 4 : 2));
    for (const float value : values) {
        switch (type) {
        case StoredType::f32:
            appendLittle(entry.data, std::bit_cast<std::uint32_t>(value), 4);
            break;
        case StoredType::f16:
            appendLittle(entry.data, floatToHalf(value), 2);
            break;
        case StoredType::bf16:
            appendLittle(entry.data, floatToBrain(value), 2);
            break;
        }
    }
    tensors_.emplace(name, std::move(entry));
}

void SafetensorsWriter::setMetadata(const std::string& key, const std::string& value) {
    metadata_[key] = value;
}

std::vector<std::uint8_t> SafetensorsWriter::bytes() const {
    nlohmann::json header = nlohmann::json::object();
    if (!metadata_.empty()) header["__metadata__"] = metadata_;
    std::uint64_t offset = 0;
    for (const auto& [name, entry] : tensors_) {
        header[name] = {{"dtype", typeName(entry.type)},
                        {"shape", entry.shape},
                        {"data_offsets", {offset, offset + entry.data.size()}}};
        offset += entry.data.size();
    }
    std::string text = header.dump();
    text.append((8 - text.size() % 8) % 8, ' ');

    std::vector<std::uint8_t> out;
    out.reserve(8 + text.size() + offset);
    appendLittle(out, text.size(), 8);
    out.insert(out.end(), text.begin(), text.end());
    for (const auto& [name, entry] : tensors_)
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    return out;
}

void SafetensorsWriter::write(const std::filesystem::path& path) const {
    writeFile(path, bytes());
}

} // namespace vvx::tools
