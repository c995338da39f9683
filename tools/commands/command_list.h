#pragma once

#include <memory>
#include <string>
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

    // The subcommands' names, in the order --help lists them.
    std::vector<std::string> names() const;

    // What was wrong with a command line that did not parse, naming the
    // word at fault: a subcommand or option that does not exist (with the
    // one probably meant), or CLI11's own message.
    std::string explain(const CLI::ParseError& error, const std::vector<std::string>& args) const;

private:
    const ToolCommand* named(const std::string& name) const;
    static std::string unknown_option(const std::vector<std::string>& known, const std::string& where,
                                      const std::vector<std::string>& args);

    CLI::App* app_;
    std::vector<std::unique_ptr<ToolCommand>> commands_;
};
