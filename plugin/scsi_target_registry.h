#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "scsi/scsi_target.h"

class ScsiBus;

// The SCSI host adapter's targets, one owning slot per SCSI ID 0 to 7. The bus
// only points at them; wire_to_bus copies the slots into it.
class ScsiTargetRegistry {
public:
    static constexpr std::size_t kSlotCount = 8;

    // Puts `target` at `id`, destroying the slot's previous target. A target
    // for an ID above 7 has no slot and is destroyed at once.
    void attach(std::uint8_t id, std::unique_ptr<ScsiTarget> target);
    // The target at `id`, or null for an empty slot or an ID above 7.
    ScsiTarget* target(std::uint8_t id) const;
    // Points every bus ID 0 to 7 at its slot's target, or at none.
    void wire_to_bus(ScsiBus& bus) const;

private:
    std::array<std::unique_ptr<ScsiTarget>, kSlotCount> slots_;
};
