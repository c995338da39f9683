#pragma once

#include <cstdint>
#include <ostream>
#include <span>

#include "scsi/cdb_fields.h"

// The parts of fixed-format sense data that tell what failed and where.
struct Sense {
    std::uint8_t key;
    std::uint8_t asc;
    std::uint8_t ascq;
    std::uint32_t information;
    bool operator==(const Sense&) const = default;

    // From the 18 bytes of sense data.
    static Sense of(std::span<const std::uint8_t> bytes) {
        return {bytes[2], bytes[12], bytes[13], cdb::be32(bytes, 3)};
    }
};

inline std::ostream& operator<<(std::ostream& out, const Sense& s) {
    return out << std::hex << "key " << int{s.key} << " asc " << int{s.asc} << " ascq "
               << int{s.ascq} << std::dec << " info " << s.information;
}
