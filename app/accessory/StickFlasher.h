#pragma once
// Installing the stick's firmware through its ROM loader: chip and eFuse checks, flash set-up,
// compressed region writes verified by MD5, the saved settings proved untouched on an update,
// and the restart into the new firmware. Blocking; runs on the installer's own thread.

#include "app/accessory/FirmwareImage.h"
#include "app/accessory/ModemLines.h"
#include "app/accessory/ROMPort.h"
#include "app/accessory/StickFlashFailure.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vvx::accessory::StickFlasher {

using Progress = std::function<void(double)>;

// Runs the installation on port and closes it on every path. Progress climbs to 0.95 with the
// data blocks and reaches 1.0 only once the stick has been restarted into the new firmware.
void flash(std::int64_t flashSize, const std::vector<Region>& regions,
           std::span<const std::uint8_t> payload, StickFlashPort& port, Mode mode,
           const Progress& progress);

// The MD5 of the region's bytes in the stick's flash, as 32 lower-case hex digits.
std::string flashMD5(const Region& region, StickFlashPort& port);

// SPI_ATTACH's pin configuration from eFuse words 5 and 3.
std::uint32_t spiPinConfig(std::uint32_t word5, std::uint32_t word3) noexcept;

// Opens the ROM-loader port on the stick's serial device and runs flash with the image.
void flashStickFirmware(const Image& image, const std::string& path, Mode mode,
                        const Progress& progress, ModemLines& lines);

} // namespace vvx::accessory::StickFlasher
