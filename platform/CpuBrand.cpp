/*
 * Reads /proc/cpuinfo whole and returns the value of the first "model name" key, with spaces, tabs
 * and carriage returns trimmed. An unreadable file or a missing key gives an empty string.
 */
#include "platform/CpuBrand.h"

#include <fstream>
#include <sstream>

namespace vvx::platform {
namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string cpuBrandFromCpuInfo(std::string_view cpuinfo) {
    while (!cpuinfo.empty()) {
        const auto end = cpuinfo.find('\n');
        const std::string_view line = cpuinfo.substr(0, end);
        // A last line without a line feed still counts; npos then empties the rest and ends the
        // loop.
        cpuinfo = end == cpuinfo.npos ? std::string_view{} : cpuinfo.substr(end + 1);
        const auto colon = line.find(':');
        // Only the first colon splits a line, so the value may itself hold colons. Example: "model
        // name\t: X" trims its key to "model name" and gives "X".
        if (colon != line.npos && trim(line.substr(0, colon)) == "model name")
            return std::string(trim(line.substr(colon + 1)));
    }
    return {};
}

std::string cpuBrandString() {
    std::ifstream file("/proc/cpuinfo");
    std::stringstream text;
    text << file.rdbuf();
    return cpuBrandFromCpuInfo(text.str());
}

} // namespace vvx::platform
