// scsi-disc: makes and inspects DAT+DSC hard disc images, and drives the
// emulated disc through the host adapter's registers as the machine would.

#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/command_list.h"
#include "tools/tool_error.h"

namespace {

int report(const std::string& message, int exit_status) {
    std::fprintf(stderr, "scsi-disc: %s\n", message.c_str());
    return exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Make, inspect and exercise SCSI hard disc images (DAT+DSC files)", "scsi-disc"};
    app.require_subcommand(1);
    const CommandList commands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        return report(std::string(error.what()) + " (see --help)", ToolError::kUsage);
    }
    try {
        return commands.run_chosen();
    } catch (const ToolError& error) {
        return report(error.what(), error.exit_status());
    } catch (const std::exception& error) {
        return report(error.what(), ToolError::kFailure);
    }
}
