#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class DiscSource;

// Whether two discs hold the same: for two images, the same geometry and
// every sector the same; where one side is a flat file, its bytes against
// the other's sectors, from the first. A side shorter than the other counts
// as zeros past its end (as a short DAT file reads), so a flat file that
// lacks only trailing zeros holds the same disc.
class DiscComparison {
public:
    static constexpr std::uint64_t kSectorSize = 256;

    // Reads both to the end, or to the geometry that differs. Throws
    // ToolError naming a file that cannot be read, or with 128 + the
    // signal's number when interrupted.
    static DiscComparison of(const DiscSource& a, const DiscSource& b);

    bool same() const { return !geometry_differs_ && differing_sectors_ == 0; }

    // "Same disc: ...", or the first differing sector and how many differ,
    // or the two geometries.
    std::string text() const;
    nlohmann::ordered_json json() const;

private:
    struct Side {
        std::string path;
        bool image = false;
        std::uint16_t cylinders = 0;
        std::uint8_t heads = 0;
        std::uint64_t bytes = 0;
        std::uint64_t sectors() const { return (bytes + kSectorSize - 1) / kSectorSize; }
        std::string described() const;
        nlohmann::ordered_json json() const;
    };

    DiscComparison() = default;
    static Side side_of(const DiscSource& disc);
    void compare_sectors(const DiscSource& a, const DiscSource& b);
    void note_differences(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, std::uint64_t at);

    Side a_;
    Side b_;
    bool geometry_differs_ = false;
    std::uint64_t compared_sectors_ = 0;
    std::optional<std::uint64_t> first_differing_lba_;
    std::uint64_t differing_sectors_ = 0;
};
