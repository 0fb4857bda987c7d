// Builds the asset archive "accessory.usdz".
//
//   vvx_accessory_pack OUTPUT --scene NAME=PATH [--file NAME=PATH]... [--entry NAME=PATH]...
//
// --scene is the archive's first entry and the key source of the sealing; --file adds a plain
// stored entry (a texture); --entry adds a sealed entry of the container (a safetensors file,
// metadata or raw bytes) under NAME.

#include "tools/lib/AccessoryWriter.h"
#include "tools/lib/FileWriting.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using vvx::tools::NamedBytes;

int usage() {
    std::cerr << "usage: vvx_accessory_pack OUTPUT --scene NAME=PATH [--file NAME=PATH]... "
                 "[--entry NAME=PATH]...\n";
    return 2;
}

NamedBytes named(const std::string& argument) {
    const auto split = argument.find('=');
    if (split == std::string::npos || split == 0)
        throw std::invalid_argument("expected NAME=PATH, got " + argument);
    return {argument.substr(0, split), vvx::tools::readFile(argument.substr(split + 1))};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    try {
        const std::string output = argv[1];
        std::optional<NamedBytes> scene;
        std::vector<NamedBytes> files;
        std::vector<NamedBytes> entries;
        for (int i = 2; i < argc; i += 2) {
            const std::string option = argv[i];
            if (i + 1 >= argc) return usage();
            if (option == "--scene" && !scene)
                scene = named(argv[i + 1]);
            else if (option == "--file")
                files.push_back(named(argv[i + 1]));
            else if (option == "--entry")
                entries.push_back(named(argv[i + 1]));
            else
                return usage();
        }
        if (!scene) return usage();
        vvx::tools::writeFile(output, vvx::tools::accessoryArchive(*scene, files, entries));
    } catch (const std::exception& error) {
        std::cerr << "vvx_accessory_pack: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
