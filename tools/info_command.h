#pragma once

#include <string>

#include <CLI/CLI.hpp>

// `scsi-disc info IMAGE [--json]`: what an existing image holds.
class InfoCommand {
public:
    explicit InfoCommand(CLI::App& parent);

    bool chosen() const { return command_->parsed(); }
    int run() const;

private:
    CLI::App* command_;
    std::string image_;
    bool json_ = false;
};
