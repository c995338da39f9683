#include "tools/commands/command_list.h"

#include "tools/commands/check_command.h"
#include "tools/commands/checksum_command.h"
#include "tools/commands/compare_command.h"
#include "tools/commands/create_command.h"
#include "tools/commands/demo_command.h"
#include "tools/commands/export_command.h"
#include "tools/commands/import_command.h"
#include "tools/commands/info_command.h"
#include "tools/commands/raw_command.h"
#include "tools/commands/resize_command.h"
#include "tools/commands/snapshot_command.h"
#include "tools/tool_error.h"

CommandList::CommandList(CLI::App& app) {
    commands_.push_back(std::make_unique<CreateCommand>(app));
    commands_.push_back(std::make_unique<InfoCommand>(app));
    commands_.push_back(std::make_unique<CheckCommand>(app));
    commands_.push_back(std::make_unique<ResizeCommand>(app));
    commands_.push_back(std::make_unique<ImportCommand>(app));
    commands_.push_back(std::make_unique<ExportCommand>(app));
    commands_.push_back(std::make_unique<SnapshotCommand>(app));
    commands_.push_back(std::make_unique<CompareCommand>(app));
    commands_.push_back(std::make_unique<ChecksumCommand>(app));
    commands_.push_back(std::make_unique<RawCommand>(app));
    commands_.push_back(std::make_unique<DemoCommand>(app));
}

int CommandList::run_chosen() const {
    for (const auto& command : commands_) {
        if (command->chosen()) return command->run();
    }
    return ToolError::kUsage;
}
