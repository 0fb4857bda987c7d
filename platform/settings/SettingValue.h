#pragma once
// One value of the user settings: a Boolean, an integer, a real number, a string, raw bytes or a
// list of values. The kinds stay apart, so false is not 0 and 2 is not 2.0, and a value of the
// wrong kind is seen as such by whoever reads it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vvx::platform {

struct SettingValue;
using SettingBytes = std::vector<std::uint8_t>;
using SettingArray = std::vector<SettingValue>;

struct SettingValue {
    std::variant<bool, std::int64_t, double, std::string, SettingBytes, SettingArray> value;

    SettingValue(bool v) : value(v) {}
    SettingValue(int v) : value(std::int64_t{v}) {}
    SettingValue(std::int64_t v) : value(v) {}
    SettingValue(double v) : value(v) {}
    SettingValue(const char* v) : value(std::string(v)) {}
    SettingValue(std::string v) : value(std::move(v)) {}
    SettingValue(SettingBytes v) : value(std::move(v)) {}
    SettingValue(SettingArray v) : value(std::move(v)) {}

    template <class T> const T* get() const noexcept { return std::get_if<T>(&value); }

    friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

} // namespace vvx::platform
