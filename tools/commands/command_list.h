#pragma once

#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

// Every subcommand of scsi-disc, added to the tool's command line in the
// order --help lists them.
class CommandList {
public:
    explicit CommandList(CLI::App& app);

    // Runs the command the parsed command line chose and returns its exit
    // status; ToolError::kUsage when none was chosen.
    int run_chosen() const;

private:
    std::vector<std::unique_ptr<ToolCommand>> commands_;
};
