#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "host/indicators_base.h"
#include "plugin/scsi_target_registry.h"
#include "scsi/scsi_bus.h"

struct ScsiEventQueue;

// The machine's SCSI host adapter: the bus behind its four registers, the
// targets on that bus, and one activity light per target. Extensions reach it
// as the "scsi" provider and put their targets into target_registry().
//
// Driving a disc through it, as a host or a command-line tool does:
//
//   AcornScsiHostAdapter adapter;
//   Indicators indicators;                       // optional
//   adapter.init(&indicators);                   // or init(nullptr)
//   adapter.attach_trace(&queue, true);          // optional: trace every access
//   ExtensionContext context;
//   context.add_provider("scsi", "", &adapter);
//   context.indicators = &indicators;
//   // load the module (dlopen), create the extension with its
//   // tamblix_create_extension, fill its config_ ("scsi-id", "image"), then:
//   extension->init(context);
//   indicators.start();
//   adapter.write_register(...), adapter.read_register(...)
//
// init and the extensions' init run while the adapter runs no bus cycles.
//
// Keep the module loaded until the adapter is gone. The disc an extension
// attaches belongs to the adapter, not to the extension: it stays in
// target_registry() after the extension's shutdown and destruction, and the
// adapter destroys it, running the disc's code that lives in the module. So
// destroy the extensions, then the adapter, and only then dlclose the module.
class AcornScsiHostAdapter {
public:
    static constexpr std::chrono::milliseconds kActivityPulseWidth{250};
    static constexpr std::uint16_t kNoIndicator = 0xFFFF;

    AcornScsiHostAdapter();
    AcornScsiHostAdapter(const AcornScsiHostAdapter&) = delete;
    AcornScsiHostAdapter& operator=(const AcornScsiHostAdapter&) = delete;

    // Connects the adapter to the machine's indicator registry (null when the
    // machine has none) and lights a target's indicator while it is selected.
    void init(Indicators* indicators);
    // Sends the bus's trace events to `queue` (null stops them); register
    // accesses are traced too when `trace_registers` is set.
    void attach_trace(ScsiEventQueue* queue, bool trace_registers);

    // The CPU's accesses to the adapter's registers, offsets 0 to 3.
    std::uint8_t read_register(std::uint8_t offset) { return bus_.read_register(offset); }
    void write_register(std::uint8_t offset, std::uint8_t value) {
        bus_.write_register(offset, value);
    }

    // Registers the activity light of the target at `scsi_id`.
    void register_target_indicator(std::uint8_t scsi_id, const std::string& id,
                                   const std::string& label);

    ScsiBus& bus() { return bus_; }
    ScsiTargetRegistry& target_registry() { return target_registry_; }
    Indicators* indicators() const { return indicators_; }
    // The indicator index of the light at `scsi_id`, or kNoIndicator.
    std::uint16_t target_indicator_id(std::uint8_t scsi_id) const;

private:
    void show_activity(std::uint8_t scsi_id, bool active);

    ScsiBus bus_;
    ScsiTargetRegistry target_registry_;
    Indicators* indicators_ = nullptr;
    std::array<std::uint16_t, ScsiTargetRegistry::kSlotCount> target_indicator_ids_;
};
