/*
 * Finds the program, the set-up program beside it and the resource folder, asks dpkg for an owning
 * package, and marks the files the user's own only without a package and when every listed file
 * belongs to the user. placeName writes a folder for alerts, shortening the home folder to "~".
 */
#include "app/shell/AppFiles.h"

#include <sys/stat.h>

namespace vvx::shell {
namespace {

namespace fs = std::filesystem;

bool ownedBy(const fs::path& path, uid_t user) {
    struct stat info {};
    // lstat judges a symlink by its own owner, not its target's; a failed call counts as not
    // owned.
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == user;
}

// "veilvox: /usr/bin/veilvox" → "veilvox"; several packages ("a, b: path") give the first.
std::optional<std::string> owningPackage(const fs::path& program,
                                         platform::CommandRunner& commands) {
    // A failed or timed-out query (10 s), or output with no name before a colon, means no package.
    const auto result = commands.run({"dpkg", "-S", program.string()}, std::chrono::seconds(10));
    if (!result.succeeded()) return std::nullopt;
    const auto colon = result.output.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string package = result.output.substr(0, colon);
    if (const auto comma = package.find(','); comma != std::string::npos) package.resize(comma);
    return package;
}

} // namespace

AppFiles AppFiles::locate(const fs::path& program, platform::CommandRunner& commands, uid_t user) {
    AppFiles app;
    app.folder = program.parent_path();
    app.files.push_back(program);
    std::error_code error;
    if (const fs::path setup = setupProgram(program); fs::exists(setup, error))
        app.files.push_back(setup);
    const fs::path resources = (app.folder / "../share/veilvox").lexically_normal();
    if (fs::is_directory(resources, error)) app.files.push_back(resources);
    app.package = owningPackage(program, commands);
    // A packaged program is never user-owned, whoever owns the files.
    app.userOwned = !app.package;
    for (const auto& file : app.files)
        app.userOwned = app.userOwned && ownedBy(file, user);
    return app;
}

fs::path setupProgram(const fs::path& program) {
    return program.parent_path() / "veilvox-setup";
}

std::string placeName(const fs::path& folder, const fs::path& home) {
    std::string text = folder.lexically_normal().string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::string homeText = home.lexically_normal().string();
    std::string place = "“";
    // The "/" suffix keeps home "/home/u" from matching "/home/uv"; a home of "/" would turn every
    // path into "~".
    if (!homeText.empty() && homeText != "/" &&
        (text == homeText || text.starts_with(homeText + "/"))) {
        place += '~';
        // Folder "/home/u/bin" with home "/home/u" gives “~/bin”; the home itself gives “~”.
        place.append(text, homeText.size());
    } else {
        place += text;
    }
    place += "”";
    return place;
}

} // namespace vvx::shell
