#include "tools/commands/command_list.h"

#include "tools/commands/create_command.h"
#include "tools/commands/demo_command.h"
#include "tools/commands/info_command.h"
#include "tools/commands/raw_command.h"
#include "tools/tool_error.h"

CommandList::CommandList(CLI::App& app) {
    commands_.push_back(std::make_unique<CreateCommand>(app));
    commands_.push_back(std::make_unique<InfoCommand>(app));
    commands_.push_back(std::make_unique<RawCommand>(app));
    commands_.push_back(std::make_unique<DemoCommand>(app));
}

int CommandList::run_chosen() const {
    for (const auto& command : commands_) {
        if (command->chosen()) return command->run();
    }
    return ToolError::kUsage;
}
