#include "tools/text/help_formatter.h"

std::string HelpFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const {
    if (mode != CLI::AppFormatMode::All) return CLI::Formatter::make_subcommands(app, mode);
    std::string text = CLI::Formatter::make_subcommands(app, CLI::AppFormatMode::Normal);
    for (const CLI::App* sub : app->get_subcommands({})) text += "\n" + make_expanded(sub);
    return text;
}

std::string HelpFormatter::make_expanded(const CLI::App* sub) const {
    std::string text = make_heading(sub) + "  " + sub->get_description() + "\n\n" + make_arguments(sub);
    if (!sub->get_footer().empty()) text += "\n" + sub->get_footer() + "\n";
    return text;
}

// The usage line without its label, e.g. "scsi-disc info [OPTIONS] IMAGE:".
std::string HelpFormatter::make_heading(const CLI::App* sub) const {
    const std::string usage = make_usage(sub, sub->get_parent()->get_name() + " " + sub->get_name());
    const std::size_t label_end = usage.find(": ");
    const std::size_t line_end = usage.find('\n');
    return usage.substr(label_end + 2, line_end - label_end - 2) + ":\n";
}

// Positionals first, then the options; hidden ones and --help left out.
std::string HelpFormatter::make_arguments(const CLI::App* sub) const {
    std::string text;
    for (const bool positional : {true, false}) {
        const auto shown = [sub, positional](const CLI::Option* option) {
            return option->get_positional() == positional && !option->get_group().empty() &&
                   option != sub->get_help_ptr();
        };
        for (const CLI::Option* option : sub->get_options(shown)) text += make_option(option, positional);
    }
    return text;
}
