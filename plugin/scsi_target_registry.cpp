/*
 * Stores the owning target for each SCSI ID 0 to 7 and copies those pointers into the bus on
 * request.
 */
#include "plugin/scsi_target_registry.h"

#include <utility>

#include "scsi/scsi_bus.h"

void ScsiTargetRegistry::attach(std::uint8_t id, std::unique_ptr<ScsiTarget> target) {
    if (id >= kSlotCount) {
        return;
    }
    // The previous target is destroyed first, so its slot is already empty while its destructor
    // runs.
    slots_[id].reset();
    slots_[id] = std::move(target);
}

ScsiTarget* ScsiTargetRegistry::target(std::uint8_t id) const {
    return id < kSlotCount ? slots_[id].get() : nullptr;
}

void ScsiTargetRegistry::wire_to_bus(ScsiBus& bus) const {
    for (std::uint8_t id = 0; id < kSlotCount; ++id) {
        bus.set_target(id, slots_[id].get());
    }
}
