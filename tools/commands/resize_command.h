#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/geometry_options.h"
#include "tools/commands/tool_command.h"

// `scsi-disc resize IMAGE (--size SIZE | --cylinders C [--heads H]) [--shrink]
// [--force]`: gives the disc a new geometry, growing the DAT file with zeros
// or cutting it.
class ResizeCommand : public ToolCommand {
public:
    explicit ResizeCommand(CLI::App& parent);

    int run() const override;

private:
    std::string image_;
    GeometryOptions geometry_;
    bool shrink_ = false;
    bool force_ = false;
};
