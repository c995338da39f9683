#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

class DiscGeometry;

// The options that give a disc's geometry: --size SIZE (the fewest cylinders
// that hold it; without --heads, more heads than the default when the
// default cannot hold it) or --cylinders C, each with --heads H.
class GeometryOptions {
public:
    struct Help {
        bool with_size;          // offer --size
        bool cylinders_need_heads;
        std::string heads;       // the help text of --heads
    };

    GeometryOptions(CLI::App& command, const Help& help);

    // True when --size or --cylinders was given.
    bool given() const;
    // The geometry asked for, with `default_heads` where --heads is not
    // given. Throws ToolError (exit 2) for one the DSC file cannot hold.
    DiscGeometry geometry(std::int64_t default_heads) const;

private:
    bool by_size() const;
    static std::int64_t heads_holding(std::uint64_t bytes, std::int64_t default_heads);

    CLI::App* command_;
    CLI::Option* size_option_ = nullptr;
    std::string size_;
    std::int64_t cylinders_ = 0;
    std::int64_t heads_ = 0;
};
