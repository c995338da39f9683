#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/geometry_options.h"
#include "tools/commands/tool_command.h"

// `scsi-disc import SOURCE IMAGE [--cylinders C --heads H] [--force]`: makes a
// DAT+DSC image from a flat file of sectors.
class ImportCommand : public ToolCommand {
public:
    explicit ImportCommand(CLI::App& parent);

    int run() const override;

private:
    std::string source_;
    std::string image_;
    GeometryOptions geometry_;
    bool force_ = false;
};
