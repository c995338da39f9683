#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

// `scsi-disc snapshot (save|list|restore|delete) IMAGE [NAME] [--json]
// [--force]`: keeps whole copies of an image beside it and puts one back
// (see SnapshotStore).
class SnapshotCommand : public ToolCommand {
public:
    explicit SnapshotCommand(CLI::App& parent);

    int run() const override;

private:
    void check_options() const;
    int save() const;
    int list() const;
    int restore() const;
    int remove() const;

    std::string action_;
    std::string image_;
    std::string name_;
    bool json_ = false;
    bool force_ = false;
};
