#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/geometry_options.h"
#include "tools/commands/tool_command.h"

// `scsi-disc create IMAGE (--size SIZE | --cylinders C --heads H) [--sparse]
// [--force]`: makes a DAT file of zeros (filled, or sparse) and its DSC file.
class CreateCommand : public ToolCommand {
public:
    explicit CreateCommand(CLI::App& parent);

    int run() const override;

private:
    std::string image_;
    GeometryOptions geometry_;
    bool sparse_ = false;
    bool force_ = false;
};
