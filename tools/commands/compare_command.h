#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

// `scsi-disc compare A B [--json]`: whether two images, or an image and a
// flat file, hold the same disc (see DiscComparison).
class CompareCommand : public ToolCommand {
public:
    // Exit status when the discs differ.
    static constexpr int kDiffer = 1;

    explicit CompareCommand(CLI::App& parent);

    int run() const override;

private:
    std::string a_;
    std::string b_;
    bool json_ = false;
};
