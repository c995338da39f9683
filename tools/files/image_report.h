#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

// What an existing DAT+DSC image holds, as `scsi-disc info` shows it: where
// the geometry came from, the geometry and capacity (in the status panel's
// texts), the read-only state, how the DAT file's length compares with the
// geometry, and the raw device parameters.
class ImageReport {
public:
    // Opens the image (never creating anything); throws the image's own
    // errors, such as "DAT file not found: " and the path.
    static ImageReport of(const std::filesystem::path& dat_path);

    std::string text() const;
    nlohmann::ordered_json json() const;

private:
    enum class DscState { kPresent, kAbsent, kShort };

    ImageReport() = default;
    std::uint64_t expected_dat_size() const;
    std::string dsc_state_text() const;
    std::string dat_size_text() const;

    std::filesystem::path dat_path_;
    std::filesystem::path dsc_path_;
    DscState dsc_state_ = DscState::kAbsent;
    std::uint64_t dsc_size_ = 0;
    std::uint16_t cylinders_ = 0;
    std::uint8_t heads_ = 0;
    std::uint32_t total_sectors_ = 0;
    bool read_only_ = false;
    std::uint64_t dat_size_ = 0;
    std::array<std::uint8_t, 22> device_parameters_{};
};
