#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// Whole files of raw bytes, for data given to or taken from a command.
class BinaryFile {
public:
    // Both throw ToolError (exit 1) naming the file and the system's reason.
    // A file written is an OutputFile: "-" is standard output, and a file
    // is replaced only once whole.
    static std::vector<std::uint8_t> read(const std::filesystem::path& path);
    static void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
};
