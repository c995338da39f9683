/*
 * Runs the demo's commands on one disc at SCSI ID 0 and prints each one with a heading, its bus
 * trace, its light changes and its status. After every register access the CPU's observer moves
 * the capture on when there is one, flushes the screen log and looks at the light. Without a
 * capture file the log reads the host's trace queue directly. With one, the capture reads that
 * queue and passes its non-register events on to shown_, which the log reads instead.
 */
#include "tools/host/demo_session.h"

#include <cstdio>
#include <limits>
#include <variant>

#include "scsi/scsi_bus.h"
#include "tools/files/interrupt_flag.h"

namespace {

constexpr std::uint8_t kDemoScsiId = 0;
constexpr const char* kIndent = "  ";

}  // namespace

DemoSession::DemoSession(const std::filesystem::path& module_path, const std::string& image,
                         const std::filesystem::path& trace_out,
                         const std::vector<std::filesystem::path>& image_files,
                         const TraceSelection& trace_selection)
    : host_(module_path, image, kDemoScsiId),
      cpu_(host_.adapter()),
      log_(trace_out.empty() ? host_.trace() : shown_, stdout, kIndent) {
    // Register accesses are traced only when capturing and the selection asks for them, and the
    // filter below keeps them off the screen.
    host_.set_tracing(true, !trace_out.empty() && trace_selection.needs_register_accesses(trace_out));
    if (!trace_out.empty()) {
        shown_.capacity = std::numeric_limits<std::uint64_t>::max();
        capture_.emplace(host_.trace(), trace_out, image_files, [this](const ScsiEvent& event) {
            if (!std::holds_alternative<ScsiRegisterAccessEvent>(event)) shown_.push(event);
        }, trace_selection);
    }
    // When the adapter has no indicator for this ID there is no watch, and steps then skip the
    // wait for the light.
    const std::uint16_t light = host_.adapter().target_indicator_id(kDemoScsiId);
    if (light != AcornScsiHostAdapter::kNoIndicator) {
        light_.emplace(host_.indicators(), light, stdout, kIndent);
    }
    cpu_.set_observer([this] {
        if (capture_) capture_->catch_up();
        log_.flush();
        if (light_) light_->look();
    });
}

RegisterCpu::Outcome DemoSession::step(const std::string& title, std::span<const std::uint8_t> cdb,
                                       std::span<const std::uint8_t> data_out) {
    InterruptFlag::check();
    std::printf("\n== %s\n", title.c_str());
    RegisterCpu::Outcome outcome = cpu_.run(kDemoScsiId, cdb, data_out);
    // Waiting for the pulse to end lets the light's off line print under this command, ahead of
    // the status line.
    if (light_) light_->wait_until_off();
    explain(std::string("status ") + std::string(ScsiBus::status_name(outcome.status)));
    return outcome;
}

void DemoSession::finish_capture() {
    // Checking first means a termination signal stops the tool before the capture is completed.
    InterruptFlag::check();
    if (capture_) capture_->finish();
}

void DemoSession::explain(const std::string& text) { std::printf("%s=> %s\n", kIndent, text.c_str()); }
