#include "app/shell/AppVersion.h"

#include "app/shell/SettingsTexts.h"

namespace vvx::shell {

std::string orMissing(std::string_view value) {
    return value.empty() ? std::string(texts::kMissing) : std::string(value);
}

std::string appVersion() {
    return orMissing(VVX_VERSION);
}

std::string appBuild() {
    return orMissing(VVX_BUILD);
}

std::string appCopyright() {
    return VVX_COPYRIGHT;
}

std::string versionCaption() {
    return texts::kVersionPrefix + appVersion() + " (" + appBuild() + ")";
}

} // namespace vvx::shell
