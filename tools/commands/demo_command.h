#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"
#include "tools/commands/trace_options.h"

class DemoSession;

// `scsi-disc demo [IMAGE]`: a tour of the disc as the emulated machine sees it
// (TEST UNIT READY, INQUIRY, READ CAPACITY, MODE SENSE(6), a sector written
// and read back, a READ past the end and its sense) with the bus trace, the
// activity light, and what the host lists and shows for the disc. Without
// IMAGE it works on a small image of its own that it removes afterwards; a
// given image is only read: the disc works on a temporary stand-in with its
// geometry, so nothing that stops the demo can change the image. --trace-out
// captures the bus to a file as well (see TraceCapture).
class DemoCommand : public ToolCommand {
public:
    explicit DemoCommand(CLI::App& parent);

    int run() const override;

private:
    bool tour(const std::filesystem::path& module, const std::filesystem::path& image,
              const std::vector<std::filesystem::path>& image_files) const;

    std::string image_;
    std::string trace_out_;
    TraceOptions trace_options_;
    std::string plugin_;
};
