/*
 * Implements the checksum subcommand: it opens the image as a DiscSource, hashes it through
 * DiscChecksum and prints the digest either in sha256sum's line form or as a JSON object that adds
 * the geometry. An InterruptFlag is held for the whole run, so an interrupt can stop a long hash.
 */
#include "tools/commands/checksum_command.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "image/hard_disk_image.h"
#include "tools/files/disc_checksum.h"
#include "tools/files/disc_source.h"
#include "tools/files/interrupt_flag.h"

ChecksumCommand::ChecksumCommand(CLI::App& parent)
    : ToolCommand(parent, "checksum", "Print the SHA-256 of the disc, as sha256sum does") {
    command_->add_option("IMAGE", image_, "DAT file of the image")->required();
    command_->add_flag("--json", json_, "Print one JSON object with the geometry too");
    command_->footer(
        "The checksum covers every sector of the geometry: sectors past the end of a\n"
        "short DAT file count as zeros, bytes of a long one past the disc's end do not\n"
        "count. For a DAT file exactly as long as its geometry it equals `sha256sum` of\n"
        "the DAT file; two images with the same checksum and geometry hold the same\n"
        "disc. The line is `HEX  IMAGE`, as sha256sum prints it.\n"
        "Exit status: 0 printed, 1 the image cannot be read, 2 a bad command line, 130\n"
        "interrupted.");
}

int ChecksumCommand::run() const {
    // Held until run returns, so an interrupt during hashing is noticed for the whole computation.
    const InterruptFlag interrupt;
    const DiscSource disc = DiscSource::image(image_);
    const std::string sha256 = DiscChecksum::of(disc);
    if (!json_) {
        // Two spaces between digest and path, the layout sha256sum uses, so the line can be
        // checked with its own tools.
        std::printf("%s  %s\n", sha256.c_str(), image_.c_str());
        return 0;
    }
    const auto& geometry = *disc.geometry();
    // ordered_json keeps the keys in the order written here rather than sorting them.
    // sectors_per_track is the image class's fixed value, not read from the geometry.
    const nlohmann::ordered_json json{{"image", image_},
                                      {"sha256", sha256},
                                      {"cylinders", geometry.cylinders},
                                      {"heads", geometry.heads},
                                      {"sectors_per_track", HardDiskImage::kSectorsPerTrack},
                                      {"total_sectors", geometry.total_sectors},
                                      {"bytes", disc.bytes()}};
    std::printf("%s\n", json.dump(2).c_str());
    return 0;
}
