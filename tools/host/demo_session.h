#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scsi/scsi_event_queue.h"
#include "tools/capture/trace_capture.h"
#include "tools/host/disc_host.h"
#include "tools/host/indicator_watch.h"
#include "tools/host/register_cpu.h"
#include "tools/text/trace_log.h"

// The demo's stage: one disc attached through the module, commands run through
// the registers, and for each one a heading, the bus trace as it happens, the
// activity light going on and off, and the status. With a capture file the
// whole trace, register accesses included, goes to the file as well.
class DemoSession {
public:
    // An empty `trace_out` captures nothing; it may not be one of
    // `image_files` (exit 2).
    DemoSession(const std::filesystem::path& module_path, const std::string& image,
                const std::filesystem::path& trace_out = {},
                const std::vector<std::filesystem::path>& image_files = {},
                const TraceSelection& trace_selection = {});

    // Runs one command and shows it; the caller explains the outcome. Throws
    // ToolError (exit 128 + N) instead once a termination signal has come.
    RegisterCpu::Outcome step(const std::string& title, std::span<const std::uint8_t> cdb,
                              std::span<const std::uint8_t> data_out = {});
    // A result line under the step's trace.
    static void explain(const std::string& text);

    DiscHost& host() { return host_; }
    // Completes the capture file, if there is one. Throws ToolError (exit 1)
    // when it cannot be written, or (exit 128 + N) after a termination signal.
    void finish_capture();

private:
    DiscHost host_;
    RegisterCpu cpu_;
    // While capturing, the capture's thread takes the host's events and hands
    // the bus steps on to this queue for the screen.
    ScsiEventQueue shown_;
    TraceLog log_;
    std::optional<TraceCapture> capture_;
    std::optional<IndicatorWatch> light_;
};
