#include "tools/commands/geometry_options.h"

#include <stdexcept>

#include "tools/files/disc_geometry.h"
#include "tools/text/byte_size.h"
#include "tools/tool_error.h"

GeometryOptions::GeometryOptions(CLI::App& command, const Help& help) : command_(&command) {
    if (help.with_size) {
        size_option_ = command.add_option(
            "--size", size_,
"Capacity to hold: bytes, or K/M/G (powers of\n"
            "1000) or KiB/MiB/GiB; the fewest cylinders that\n"
            "hold it are used")
                   ->type_name("SIZE");
    }
    auto* cylinders = command.add_option("--cylinders", cylinders_, "Cylinders (1 to 65535)")
                          ->type_name("C");
    auto* heads = command.add_option("--heads", heads_, help.heads)->type_name("H");
    if (size_option_ != nullptr) size_option_->excludes(cylinders);
    if (help.cylinders_need_heads) cylinders->needs(heads);
}

bool GeometryOptions::by_size() const { return size_option_ != nullptr && size_option_->count() > 0; }

bool GeometryOptions::given() const { return by_size() || command_->count("--cylinders") > 0; }

DiscGeometry GeometryOptions::geometry(std::int64_t default_heads) const {
    const std::int64_t heads = command_->count("--heads") > 0 ? heads_ : default_heads;
    try {
        if (by_size()) return DiscGeometry::holding(ByteSize::parse(size_), heads);
        return DiscGeometry::of(cylinders_, heads);
    } catch (const std::invalid_argument& error) {
        throw ToolError::usage(error.what());
    }
}
