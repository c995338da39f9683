/*
 * Prints an image's report as text or as JSON, optionally with the disc's SHA-256. The report is
 * built first, and any exception from it becomes a failure described by ImageFileError. A bad
 * image is therefore reported before any checksum work starts.
 */
#include "tools/commands/info_command.h"

#include <cstdio>
#include <stdexcept>

#include "image/image_file_error.h"
#include "tools/files/disc_checksum.h"
#include "tools/files/disc_source.h"
#include "tools/files/image_report.h"
#include "tools/files/interrupt_flag.h"
#include "tools/tool_error.h"

InfoCommand::InfoCommand(CLI::App& parent)
    : ToolCommand(parent, "info", "Show the geometry and state of an image") {
    command_->add_option("IMAGE", image_, "DAT file of the image")->required();
    command_->add_flag("--json", json_, "Print one JSON object instead of text");
    command_->add_flag("--checksum", checksum_,
                       "Add the SHA-256 of the disc, as checksum prints\n"
                       "it (reads every sector)");
}

int InfoCommand::run() const {
    const ImageReport report = [this] {
        try {
            return ImageReport::of(image_);
        } catch (const std::exception& error) {
            throw ToolError::failure(ImageFileError::describe(error));
        }
    }();
    std::string sha256;
    if (checksum_) {
        // InterruptFlag lives only for the checksum pass, the one step here that reads every
        // sector.
        const InterruptFlag interrupt;
        sha256 = DiscChecksum::of(DiscSource::image(image_));
    }
    if (json_) {
        auto json = report.json();
        // The sha256 key is added to the report's JSON object before it is dumped with two-space
        // indentation.
        if (checksum_) json["sha256"] = sha256;
        std::printf("%s\n", json.dump(2).c_str());
    } else {
        std::printf("%s", report.text().c_str());
        // Lined up with the report's rows.
        if (checksum_) std::printf("SHA-256:       %s\n", sha256.c_str());
    }
    return 0;
}
