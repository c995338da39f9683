#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

// `scsi-disc check IMAGE [--repair] [--json]`: every way the DAT and DSC files
// disagree and what the disc makes of it; --repair makes them agree where no
// byte the disc can reach is lost.
class CheckCommand : public ToolCommand {
public:
    // Exit status when the image is not consistent (after --repair, when
    // something is left that it does not mend).
    static constexpr int kInconsistent = 3;

    explicit CheckCommand(CLI::App& parent);

    int run() const override;

private:
    std::string image_;
    bool repair_ = false;
    bool json_ = false;
};
