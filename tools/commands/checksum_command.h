#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

// `scsi-disc checksum IMAGE [--json]`: the SHA-256 of the disc's bytes, as
// sha256sum prints a file's.
class ChecksumCommand : public ToolCommand {
public:
    explicit ChecksumCommand(CLI::App& parent);

    int run() const override;

private:
    std::string image_;
    bool json_ = false;
};
