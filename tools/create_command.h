#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

class DiscGeometry;

// `scsi-disc create IMAGE (--size SIZE | --cylinders C --heads H) [--force]`:
// makes a zero-filled DAT file and its DSC file.
class CreateCommand {
public:
    explicit CreateCommand(CLI::App& parent);

    bool chosen() const { return command_->parsed(); }
    int run() const;

private:
    DiscGeometry geometry() const;

    CLI::App* command_;
    std::string image_;
    std::string size_;
    std::int64_t cylinders_ = 0;
    std::int64_t heads_ = 0;
    bool force_ = false;
};
