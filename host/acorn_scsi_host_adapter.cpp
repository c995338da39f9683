/*
 * Links the bus to the indicator registry. init gives the bus a callback that forwards each
 * target's activity to the light registered for its SCSI ID. Per-ID indices start as kNoIndicator,
 * so IDs without a light are skipped. register_target_indicator needs init to have run with a
 * registry, and it must come before the registry's start, which refuses later registrations.
 */
#include "host/acorn_scsi_host_adapter.h"

#include <stdexcept>
#include <unordered_map>

#include "host/indicator_filter.h"

// Until a light is registered, every ID shows nothing.
AcornScsiHostAdapter::AcornScsiHostAdapter() { target_indicator_ids_.fill(kNoIndicator); }

void AcornScsiHostAdapter::init(Indicators* indicators) {
    indicators_ = indicators;
    bus_.set_activity_callback(
        [this](std::uint8_t scsi_id, bool active) { show_activity(scsi_id, active); });
}

void AcornScsiHostAdapter::attach_trace(ScsiEventQueue* queue, bool trace_registers) {
    bus_.set_event_queue(queue);
    bus_.set_trace_registers(trace_registers);
}

void AcornScsiHostAdapter::register_target_indicator(std::uint8_t scsi_id, const std::string& id,
                                                     const std::string& label) {
    std::unordered_map<std::string, std::string> attributes{
        {"label", label}, {"color", "600nm"}, {"shape", "rectangular"}};
    if (indicators_ == nullptr) {
        throw std::runtime_error(
            "AcornScsiHostAdapter::register_target_indicator: no Indicators registry (init() must "
            "run first, and the machine must provide one)");
    }
    // The check is made against the registry's slot count, which also sizes the index table.
    if (scsi_id >= target_indicator_ids_.size()) {
        throw std::out_of_range("AcornScsiHostAdapter::register_target_indicator: LUN out of range");
    }
    // The filter keeps a light on for 250 ms after each selection ends, so brief selections stay
    // visible.
    auto filter = make_retriggerable_monostable_filter(kActivityPulseWidth);
    target_indicator_ids_[scsi_id] =
        indicators_->register_indicator(id, std::move(filter), std::move(attributes));
}

std::uint16_t AcornScsiHostAdapter::target_indicator_id(std::uint8_t scsi_id) const {
    return scsi_id < target_indicator_ids_.size() ? target_indicator_ids_[scsi_id] : kNoIndicator;
}

// Does nothing after init(nullptr) or for an ID without a light.
void AcornScsiHostAdapter::show_activity(std::uint8_t scsi_id, bool active) {
    const std::uint16_t index = target_indicator_id(scsi_id);
    if (indicators_ != nullptr && index != kNoIndicator) {
        indicators_->set_active(index, active);
    }
}
