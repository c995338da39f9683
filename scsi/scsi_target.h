#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "scsi/default_init_allocator.h"

// The bytes of a data phase. Sizing one leaves its bytes unset, for the read
// that fills them; otherwise it is a plain vector of bytes.
using ScsiDataBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
static_assert(sizeof(ScsiDataBytes) == sizeof(std::vector<std::uint8_t>) &&
                  alignof(ScsiDataBytes) == alignof(std::vector<std::uint8_t>),
              "a result's data-in bytes keep the layout of a plain byte vector");

// What a target hands back for one command: the STATUS and MESSAGE IN bytes,
// the DATA IN bytes, and, for a data-out command run without its data, how
// many bytes it expects.
struct ScsiCommandResult {
    std::uint8_t status = 0;
    std::uint8_t message = 0;
    ScsiDataBytes data_in;
    std::uint64_t data_out_length = 0;
};

// A device on the SCSI bus. The bus hands it complete CDBs; the adapter's
// registry owns it and deletes it through this interface.
class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    virtual ScsiCommandResult execute(std::span<const std::uint8_t> cdb,
                                      std::span<const std::uint8_t> data_out) = 0;
    virtual bool is_present() const = 0;
    virtual std::string_view device_type() const = 0;
    virtual std::string_view description() const = 0;
};
