#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

// `scsi-disc info IMAGE [--json] [--checksum]`: what an existing image holds.
class InfoCommand : public ToolCommand {
public:
    explicit InfoCommand(CLI::App& parent);

    int run() const override;

private:
    std::string image_;
    bool json_ = false;
    bool checksum_ = false;
};
