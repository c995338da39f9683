#pragma once

#include <string>

#include <CLI/CLI.hpp>

// Lays out --help-all as the subcommand list followed by one section per
// subcommand: a heading "scsi-disc NAME [OPTIONS] ARGS:", its description,
// its arguments and options, and its notes. Every help text is wrapped to
// 80 columns, a description's further lines under its first.
class HelpFormatter : public CLI::Formatter {
public:
    static constexpr std::size_t kColumns = 80;

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
    std::string make_expanded(const CLI::App* sub) const override;

    // Each line longer than `columns` broken at blanks; the further lines
    // start where the text after the line's first gap of two blanks does
    // (an option's description), or at the line's own indent.
    static std::string wrapped(const std::string& text, std::size_t columns = kColumns);

private:
    std::string make_heading(const CLI::App* sub) const;
    std::string make_arguments(const CLI::App* sub) const;
};
