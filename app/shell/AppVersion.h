#pragma once
// The version strings of this build: the release, the build number the update feed orders by,
// and the copyright line. A missing value reads "–" (the copyright line reads empty).

#include <string>
#include <string_view>

namespace vvx::shell {

std::string appVersion();
std::string appBuild();
std::string appCopyright();
// "Version 0.1.0 (1)" as the About pane shows it.
std::string versionCaption();

// The value, or "–" when it is empty.
std::string orMissing(std::string_view value);

} // namespace vvx::shell
