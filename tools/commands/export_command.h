#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

// `scsi-disc export IMAGE DEST [--force]`: writes the disc's sectors to a flat
// file.
class ExportCommand : public ToolCommand {
public:
    explicit ExportCommand(CLI::App& parent);

    int run() const override;

private:
    std::string image_;
    std::string dest_;
    bool force_ = false;
};
