#include "tools/host/demo_session.h"

#include <cstdio>

#include "scsi/scsi_bus.h"

namespace {

constexpr std::uint8_t kDemoScsiId = 0;
constexpr const char* kIndent = "  ";

}  // namespace

DemoSession::DemoSession(const std::filesystem::path& module_path, const std::string& image)
    : host_(module_path, image, kDemoScsiId), cpu_(host_.adapter()), log_(host_.trace(), stdout, kIndent) {
    host_.set_tracing(true, false);
    const std::uint16_t light = host_.adapter().target_indicator_id(kDemoScsiId);
    if (light != AcornScsiHostAdapter::kNoIndicator) {
        light_.emplace(host_.indicators(), light, stdout, kIndent);
    }
    cpu_.set_observer([this] {
        log_.flush();
        if (light_) light_->look();
    });
}

RegisterCpu::Outcome DemoSession::step(const std::string& title, std::span<const std::uint8_t> cdb,
                                       std::span<const std::uint8_t> data_out) {
    std::printf("\n== %s\n", title.c_str());
    RegisterCpu::Outcome outcome = cpu_.run(kDemoScsiId, cdb, data_out);
    if (light_) light_->wait_until_off();
    explain(std::string("status ") + std::string(ScsiBus::status_name(outcome.status)));
    return outcome;
}

void DemoSession::explain(const std::string& text) { std::printf("%s=> %s\n", kIndent, text.c_str()); }
