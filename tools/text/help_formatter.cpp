/*
 * Adjusts CLI11's help output. make_help passes the whole default text through wrapped. In All
 * mode, make_subcommands appends an expanded section for each subcommand, built from make_heading,
 * the description, make_arguments and the footer. wrapped works one line at a time, so existing
 * line breaks are kept, and each long line continues at its hanging indent.
 */
#include "tools/text/help_formatter.h"

#include <sstream>

namespace {

// A gap this far along a line is within prose, not a column.
constexpr std::size_t kWidestColumn = 40;

// In "  -j,--json  Print JSON" the text starts at 2 and the first double blank at 11, which is
// below 40, so continuation lines start at column 13, under "Print". A line without such a gap
// continues at its own indent, and an all-blank line returns 0.
std::size_t hanging_indent(const std::string& line) {
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) return 0;
    const std::size_t gap = line.find("  ", text);
    if (gap != std::string::npos && gap < kWidestColumn) {
        const std::size_t column = line.find_first_not_of(' ', gap);
        if (column != std::string::npos) return column;
    }
    return text;
}

std::string wrapped_line(const std::string& line, std::size_t columns) {
    if (line.size() <= columns) return line;
    const std::size_t indent = hanging_indent(line);
    std::string text;
    std::string rest = line;
    while (rest.size() > columns) {
        // The last blank within the limit is preferred. When there is none, or it lies inside the
        // indent, the first blank after the limit is used instead, so an overlong word is left
        // whole rather than split.
        std::size_t cut = rest.rfind(' ', columns);
        if (cut == std::string::npos || cut <= indent) cut = rest.find(' ', columns);
        // With no blank left to break at, the remainder stays as one long line.
        if (cut == std::string::npos) break;
        const std::size_t end = rest.find_last_not_of(' ', cut);
        text += rest.substr(0, end + 1) + "\n";
        const std::size_t next = rest.find_first_not_of(' ', cut);
        // The remainder, with its leading blanks dropped, is re-indented to the hanging column
        // before the next pass.
        rest = std::string(indent, ' ') + (next == std::string::npos ? "" : rest.substr(next));
    }
    return text + rest;
}

}  // namespace

std::string HelpFormatter::wrapped(const std::string& text, std::size_t columns) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) out += wrapped_line(line, columns) + "\n";
    // Each line gets a newline, so the one added after a final line that had none is removed
    // again.
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
    return wrapped(CLI::Formatter::make_help(app, std::move(name), mode));
}

std::string HelpFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const {
    // Only --help-all is expanded; other modes keep CLI11's layout.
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
    // Keeps the text after the first ": " up to the end of the usage's first line, which drops the
    // label.
    return usage.substr(label_end + 2, line_end - label_end - 2) + ":\n";
}

// Positionals first, then the options; hidden ones and --help left out.
std::string HelpFormatter::make_arguments(const CLI::App* sub) const {
    std::string text;
    for (const bool positional : {true, false}) {
        // An option is listed in the pass that matches its kind. It must have a non-empty group,
        // since an empty group marks it hidden, and it must not be the help flag.
        const auto shown = [sub, positional](const CLI::Option* option) {
            return option->get_positional() == positional && !option->get_group().empty() &&
                   option != sub->get_help_ptr();
        };
        for (const CLI::Option* option : sub->get_options(shown)) text += make_option(option, positional);
    }
    return text;
}
