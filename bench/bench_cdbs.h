/*
 * Builds the fixed command blocks the benchmarks send: transfer6 and transfer10 lay out an opcode,
 * a logical block address and a block count, and the read and write helpers only choose the
 * opcode. Bytes left unset stay zero.
 */
#pragma once

#include <array>
#include <cstdint>

#include "scsi/cdb_fields.h"
#include "scsi/scsi_values.h"

// The command blocks the benchmarks send.
namespace bench_cdb {

using Cdb6 = std::array<std::uint8_t, 6>;
using Cdb10 = std::array<std::uint8_t, 10>;

// The largest count the 16-bit block field of a 10-byte command holds.
inline constexpr std::uint16_t kMaxBlocks10 = 65535;

// A 6-byte transfer: the LBA's top five bits in byte 1, then bytes 2 and 3.
inline Cdb6 transfer6(std::uint8_t opcode, std::uint32_t lba, std::uint8_t blocks) {
    // Only 21 LBA bits fit. For example, 0x123456 puts 0x12 in byte 1 and its low 16 bits, 0x3456,
    // in bytes 2 and 3, and any higher bits are dropped.
    Cdb6 cdb{opcode, static_cast<std::uint8_t>((lba >> 16) & 0x1F), 0, 0, blocks};
    cdb::put_be16(cdb, 2, static_cast<std::uint16_t>(lba));
    return cdb;
}

inline Cdb6 read6(std::uint32_t lba, std::uint8_t blocks) {
    return transfer6(scsi::opcode::kRead6, lba, blocks);
}

inline Cdb6 write6(std::uint32_t lba, std::uint8_t blocks) {
    return transfer6(scsi::opcode::kWrite6, lba, blocks);
}

inline Cdb10 transfer10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t blocks) {
    Cdb10 cdb{opcode};
    cdb::put_be32(cdb, 2, lba);
    cdb::put_be16(cdb, 7, blocks);
    return cdb;
}

inline Cdb10 read10(std::uint32_t lba, std::uint16_t blocks) {
    return transfer10(scsi::opcode::kRead10, lba, blocks);
}

inline Cdb10 write10(std::uint32_t lba, std::uint16_t blocks) {
    return transfer10(scsi::opcode::kWrite10, lba, blocks);
}

inline constexpr Cdb6 kTestUnitReady{scsi::opcode::kTestUnitReady};
inline constexpr Cdb6 kFormatUnit{scsi::opcode::kFormatUnit};

}  // namespace bench_cdb
