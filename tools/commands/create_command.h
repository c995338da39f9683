#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

class DiscGeometry;

// `scsi-disc create IMAGE (--size SIZE | --cylinders C --heads H) [--force]`:
// makes a zero-filled DAT file and its DSC file.
class CreateCommand : public ToolCommand {
public:
    explicit CreateCommand(CLI::App& parent);

    int run() const override;

private:
    DiscGeometry geometry() const;

    std::string image_;
    std::string size_;
    std::int64_t cylinders_ = 0;
    std::int64_t heads_ = 0;
    bool force_ = false;
};
