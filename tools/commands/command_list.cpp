/*
 * Builds every subcommand on the shared CLI11 app, runs the one the parse chose, and turns a
 * failed parse into a message naming the word at fault. explain finds the first non-option word;
 * when it is not a known subcommand it suggests the nearest name, and otherwise it checks options
 * against the top-level app or against that subcommand. unknown_option does the option scan for
 * both cases.
 */
#include "tools/commands/command_list.h"

#include <algorithm>
#include <cctype>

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
#include "tools/text/nearest_word.h"
#include "tools/commands/snapshot_command.h"
#include "tools/tool_error.h"

namespace {

// Joins with ", " between words; for {"create", "info"} it gives "create, info", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// Gives "; did you mean X?" when NearestWord finds a candidate, otherwise an empty string, so
// callers can append it unconditionally.
std::string suggestion(const std::string& typed, const std::vector<std::string>& words) {
    const auto meant = NearestWord::among(typed, words);
    return meant ? "; did you mean " + *meant + "?" : "";
}

// The first word that is not an option: the subcommand, if one was given.
std::vector<std::string>::const_iterator subcommand_word(const std::vector<std::string>& args) {
    return std::find_if(args.begin(), args.end(), [](const std::string& arg) { return !arg.starts_with("-"); });
}

}  // namespace

CommandList::CommandList(CLI::App& app) : app_(&app) {
    // The push order is the order names() returns and, as the header states, the order --help
    // lists them.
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

// Runs only the first command CLI11 marked as chosen; kUsage when the line named none.
int CommandList::run_chosen() const {
    for (const auto& command : commands_) {
        if (command->chosen()) return command->run();
    }
    return ToolError::kUsage;
}

std::vector<std::string> CommandList::names() const {
    std::vector<std::string> list;
    for (const auto& command : commands_) list.push_back(command->name());
    return list;
}

const ToolCommand* CommandList::named(const std::string& name) const {
    for (const auto& command : commands_) {
        if (command->name() == name) return command.get();
    }
    return nullptr;
}

std::string CommandList::explain(const CLI::ParseError& error, const std::vector<std::string>& args) const {
    const auto word = subcommand_word(args);
    if (word == args.end()) {
        // No subcommand word was given, so any unknown option belongs to the top-level app and is
        // checked against its option names.
        const std::string option = unknown_option(option_names(*app_), "scsi-disc", args);
        return option.empty() ? error.what() : option;
    }
    const ToolCommand* command = named(*word);
    // The word is not a subcommand: the message names it, adds a suggestion and lists every
    // subcommand.
    if (command == nullptr) {
        return "unknown subcommand '" + *word + "'" + suggestion(*word, names()) + " (subcommands: " +
               joined(names()) + ")";
    }
    // Only an ExtrasError (words CLI11 could not place) has options left to blame; other parse
    // errors keep CLI11's message.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // Only the words after the subcommand are that command's arguments, so the words before it
        // are not checked against its options.
        const std::vector<std::string> after(word + 1, args.end());
        const std::string option = unknown_option(command->option_names(), command->name(), after);
        if (!option.empty()) return option;
    }
    return error.what();
}

// Names the first word that looks like an option and is none of `known`;
// empty when every one is known.
std::string CommandList::unknown_option(const std::vector<std::string>& known, const std::string& where,
                                        const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        // Everything after "--" is positional, so the scan stops there.
        if (arg == "--") break;
        // Skips non-options, a lone "-", and negative numbers such as "-5"; arg[1] exists because
        // a string starting with "-" that is not "-" has at least two characters.
        if (!arg.starts_with("-") || arg == "-" || std::isdigit(static_cast<unsigned char>(arg[1])) != 0) continue;
        // Drops any "=value", so "--sise=10G" is matched as "--sise".
        const std::string name = arg.substr(0, arg.find('='));
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        // A cluster of short flags such as -fp is CLI11's to take apart.
        if (!name.starts_with("--") && name.size() > 2) continue;
        // Example: "--jsn" against a list holding "--json" gives "unknown option '--jsn' for
        // check", followed by the suggestion NearestWord gives.
        return "unknown option '" + name + "' for " + where + suggestion(name, known);
    }
    return "";
}
