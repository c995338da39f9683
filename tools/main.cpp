// scsi-disc: makes and inspects DAT+DSC hard disc images, and drives the
// emulated disc through the host adapter's registers as the machine would.

#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>

#include "tools/create_command.h"
#include "tools/demo_command.h"
#include "tools/info_command.h"
#include "tools/raw_command.h"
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
    const CreateCommand create(app);
    const InfoCommand info(app);
    const RawCommand raw(app);
    const DemoCommand demo(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        return report(std::string(error.what()) + " (see --help)", ToolError::kUsage);
    }
    try {
        if (create.chosen()) return create.run();
        if (info.chosen()) return info.run();
        if (raw.chosen()) return raw.run();
        if (demo.chosen()) return demo.run();
    } catch (const ToolError& error) {
        return report(error.what(), error.exit_status());
    } catch (const std::exception& error) {
        return report(error.what(), ToolError::kFailure);
    }
    return ToolError::kUsage;
}
