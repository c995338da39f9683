// scsi-disc: makes and inspects DAT+DSC hard disc images, and drives the
// emulated disc through the host adapter's registers as the machine would.

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/commands/command_list.h"
#include "tools/host/plugin_locator.h"
#include "tools/text/help_formatter.h"
#include "tools/tool_error.h"

namespace {

// Closes --help and the manual page.
std::string footer() {
    return std::string(
               "Exit status:\n"
               "  0      success\n"
               "  1      a file, image or plug-in operation failed;\n"
               "         compare: the discs differ\n"
               "  2      the command line is wrong\n"
               "  3      raw: a command ended with a status other than GOOD;\n"
               "         check: the DAT and DSC files disagree\n"
               "  128+N  create, check --repair, resize, import, export, snapshot: stopped by\n"
               "         signal N (130 for Ctrl-C), the unfinished files removed;\n"
               "         compare, checksum, info --checksum: stopped by signal N\n"
               "\n"
               "Environment:\n  ") +
           PluginLocator::kEnvironmentVariable + "  the disc module to load when --plugin is not given";
}

int report(const std::string& message, int exit_status) {
    std::fprintf(stderr, "scsi-disc: %s\n", message.c_str());
    return exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit then fails the write that crosses it with EFBIG, which
    // the job reports and cleans up after, instead of killing the tool with a
    // half-written file behind it.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Make, inspect and exercise SCSI hard disc images (DAT+DSC files)", "scsi-disc"};
    app.require_subcommand(1);
    // Subcommands take the formatter, flags and footer the tool has when they
    // are added: they want only the formatter.
    app.formatter(std::make_shared<HelpFormatter>());
    const CommandList commands(app);
    app.set_help_all_flag("--help-all", "Print this help with every subcommand's in full, and exit");
    app.set_version_flag("--version", std::string("scsi-disc ") + SCSI_DISC_VERSION);
    app.footer(footer());
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return report(commands.explain(error, args) + " (see --help)", ToolError::kUsage);
    }
    try {
        return commands.run_chosen();
    } catch (const ToolError& error) {
        return report(error.what(), error.exit_status());
    } catch (const std::exception& error) {
        return report(error.what(), ToolError::kFailure);
    }
}
