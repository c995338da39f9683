#include "tools/commands/info_command.h"

#include <cstdio>
#include <stdexcept>

#include "image/image_file_error.h"
#include "tools/files/image_report.h"
#include "tools/tool_error.h"

InfoCommand::InfoCommand(CLI::App& parent)
    : ToolCommand(parent, "info", "Show the geometry and state of an image") {
    command_->add_option("IMAGE", image_, "DAT file of the image")->required();
    command_->add_flag("--json", json_, "Print one JSON object instead of text");
}

int InfoCommand::run() const {
    const ImageReport report = [this] {
        try {
            return ImageReport::of(image_);
        } catch (const std::exception& error) {
            throw ToolError::failure(ImageFileError::describe(error));
        }
    }();
    if (json_) {
        std::printf("%s\n", report.json().dump(2).c_str());
    } else {
        std::printf("%s", report.text().c_str());
    }
    return 0;
}
