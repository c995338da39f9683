#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tools/host/disc_host.h"
#include "tools/host/indicator_watch.h"
#include "tools/host/register_cpu.h"
#include "tools/text/trace_log.h"

// The demo's stage: one disc attached through the module, commands run through
// the registers, and for each one a heading, the bus trace as it happens, the
// activity light going on and off, and the status.
class DemoSession {
public:
    DemoSession(const std::filesystem::path& module_path, const std::string& image);

    // Runs one command and shows it; the caller explains the outcome.
    RegisterCpu::Outcome step(const std::string& title, std::span<const std::uint8_t> cdb,
                              std::span<const std::uint8_t> data_out = {});
    // A result line under the step's trace.
    static void explain(const std::string& text);

    DiscHost& host() { return host_; }

private:
    DiscHost host_;
    RegisterCpu cpu_;
    TraceLog log_;
    std::optional<IndicatorWatch> light_;
};
