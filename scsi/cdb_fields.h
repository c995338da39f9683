#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes/big_endian.h"

// Decoding of CDB fields, shared by the bus (transfer lengths, trace events)
// and the targets (command handlers).
namespace cdb {

inline constexpr std::size_t kLengthByte = 4;

// The big-endian readers and writers, under the names the commands use.
using bytes::be16;
using bytes::be24;
using bytes::be32;
using bytes::put_be16;
using bytes::put_be32;

// The 21-bit LBA of a 6-byte CDB (READ(6), WRITE(6), TRANSLATE): low five
// bits of byte 1, then bytes 2 and 3. Needs at least 4 bytes.
inline std::uint32_t lba21(std::span<const std::uint8_t> c) {
    return ((std::uint32_t{c[1]} & 0x1F) << 16) | (std::uint32_t{c[2]} << 8) | c[3];
}

// Block count of a 6-byte CDB, byte 4, where 0 stands for 256. Needs 5 bytes.
inline std::uint32_t blocks6(std::span<const std::uint8_t> c) {
    return c[4] == 0 ? 256u : c[4];
}

// LBA (bytes 2-5) and block count (bytes 7-8) of a 10-byte CDB.
inline std::uint32_t lba32(std::span<const std::uint8_t> c) { return be32(c, 2); }
inline std::uint32_t blocks10(std::span<const std::uint8_t> c) { return be16(c, 7); }

// Byte 4 (allocation or parameter list length) when the CDB holds it.
inline bool has_length_byte(std::span<const std::uint8_t> c) { return c.size() > kLengthByte; }

// Length of the whole CDB, fixed by the opcode's group (opcode >> 5): 10
// bytes for groups 1 and 2, 12 for group 5, 6 for all others.
inline std::size_t command_length(std::uint8_t opcode) {
    switch (opcode >> 5) {
        case 1:
        case 2: return 10;
        case 5: return 12;
        default: return 6;
    }
}

}  // namespace cdb
