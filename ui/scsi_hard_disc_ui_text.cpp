// The panel's texts, apart from the view so that tools can show a disc the
// way the panel does without the extension behind it.

#include <array>
#include <cstdio>

#include "image/hard_disk_image.h"
#include "ui/scsi_hard_disc_ui.h"

namespace {

constexpr double kBytesPerMegabyte = 1'000'000.0;
constexpr double kBytesPerKilobyte = 1'000.0;
constexpr std::uint64_t kLargestKilobyteCount = 999'999;

// "%.1f" without a trailing ".0": 10.34 gives "10.3", 1.0 gives "1".
std::string format_one_decimal(double value) {
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
    std::string text(buffer.data());
    if (text.size() > 2 && text.ends_with(".0")) {
        text.resize(text.size() - 2);
    }
    return text;
}

}  // namespace

std::string ScsiHardDiscUi::format_capacity(std::uint32_t sectors) {
    if (sectors == 0) {
        return "No image";
    }
    const std::uint64_t bytes = std::uint64_t{sectors} * HardDiskImage::kSectorSize;
    const auto amount = static_cast<double>(bytes);
    if (bytes > kLargestKilobyteCount) {
        return format_one_decimal(amount / kBytesPerMegabyte) + " MB";
    }
    return format_one_decimal(amount / kBytesPerKilobyte) + " KB";
}

std::string ScsiHardDiscUi::format_geometry(std::uint16_t cylinders, std::uint8_t heads) {
    return std::to_string(cylinders) + " cyl x " + std::to_string(heads) +
           (heads == 1 ? " head" : " heads") + " x " +
           std::to_string(HardDiskImage::kSectorsPerTrack) + " spt";
}
