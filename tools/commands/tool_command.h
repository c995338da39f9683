#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// Every name the options of a command line go by: "--force", "-f", "--help" ...
inline std::vector<std::string> option_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// One subcommand of scsi-disc: it adds itself and its options to the tool's
// command line, and runs when the user chose it. run() returns the exit
// status, or throws ToolError for a failure with a status of its own.
class ToolCommand {
public:
    virtual ~ToolCommand() = default;
    ToolCommand(const ToolCommand&) = delete;
    ToolCommand& operator=(const ToolCommand&) = delete;

    const std::string& name() const { return command_->get_name(); }
    bool chosen() const { return command_->parsed(); }
    // Every name its options go by: "--force", "-f", "--help" ...
    std::vector<std::string> option_names() const { return ::option_names(*command_); }
    virtual int run() const = 0;

protected:
    ToolCommand(CLI::App& parent, const std::string& name, const std::string& description)
        : command_(parent.add_subcommand(name, description)) {}

    CLI::App* command_;
};
