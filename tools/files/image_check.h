#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Every way an image's DAT and DSC files disagree, each with what the disc
// makes of it, as `scsi-disc check` reports them. Reading the image's
// metadata is enough: no sector is read.
class ImageCheck {
public:
    struct Finding {
        std::string kind;       // a fixed name for scripts, such as "dat_short"
        std::string message;    // what is wrong and what the disc sees
        bool problem = true;    // false for a note that leaves the image consistent
        bool repairable = false;
        std::string advice;     // how --repair or another command deals with it
    };

    // Opens the image as the disc does (never writing anything); throws the
    // image's own errors, such as "DAT file not found: " and the path.
    static ImageCheck of(const std::filesystem::path& dat_path);

    bool consistent() const;
    const std::vector<Finding>& findings() const { return findings_; }

    const std::filesystem::path& dat_path() const { return dat_path_; }
    const std::filesystem::path& dsc_path() const { return dsc_path_; }
    bool read_only() const { return read_only_; }
    // The DSC file is missing or too short, so the disc's geometry is a
    // default that writing the parameters the image made would keep.
    bool dsc_to_write() const { return dsc_to_write_; }
    std::uint64_t dat_size() const { return dat_size_; }
    // Bytes of the disc's sectors: total sectors x 256.
    std::uint64_t disc_bytes() const;

    std::string text() const;
    nlohmann::ordered_json json() const;

private:
    ImageCheck() = default;
    void find_dsc_problems(std::uintmax_t dsc_size, bool dsc_exists);
    void find_geometry_problems();
    void find_dat_problems();
    void find_unfinished_change();
    std::string resize_advice() const;
    void add(std::string kind, std::string message, bool repairable, std::string advice);
    void note(std::string kind, std::string message);

    std::filesystem::path dat_path_;
    std::filesystem::path dsc_path_;
    std::uint16_t cylinders_ = 0;
    std::uint8_t heads_ = 0;
    std::uint32_t total_sectors_ = 0;
    std::uint64_t dat_size_ = 0;
    std::uint64_t dat_allocated_ = 0;
    bool read_only_ = false;
    bool dsc_to_write_ = false;
    std::vector<Finding> findings_;
};
