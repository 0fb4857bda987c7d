#include "tools/lib/Speech.h"

#include <cstdio>
#include <stdexcept>

namespace vvx::tools {

std::vector<float> speak(const std::string& voice, const std::string& text) {
    // The text goes into a shell command: nothing in it may end the quotes or expand.
    if (text.find_first_of("\"$`\\") != std::string::npos ||
        voice.find_first_of("\"' ;|&$`") != std::string::npos)
        throw std::invalid_argument("speak: text or voice not suitable for the command line");
    const std::string command = "espeak-ng -v " + voice + " -s 165 --stdout \"" + text +
                                "\" 2>/dev/null | sox -t wav - -t raw -r 16000 -e float -b 32 "
                                "-c 1 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run espeak-ng");
    std::vector<float> samples;
    float buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, sizeof(float), 4096, pipe)) > 0)
        samples.insert(samples.end(), buffer, buffer + got);
    if (pclose(pipe) != 0 || samples.empty())
        throw std::runtime_error("espeak-ng or sox failed (are both installed?)");
    return samples;
}

} // namespace vvx::tools
