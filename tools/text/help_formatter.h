#pragma once

#include <string>

#include <CLI/CLI.hpp>

// Lays out --help-all as the subcommand list followed by one section per
// subcommand: a heading "scsi-disc NAME [OPTIONS] ARGS:", its description,
// its arguments and options, and its notes. help2man makes each heading a
// section of the manual page.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
    std::string make_expanded(const CLI::App* sub) const override;

private:
    std::string make_heading(const CLI::App* sub) const;
    std::string make_arguments(const CLI::App* sub) const;
};
