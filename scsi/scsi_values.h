/*
 * Byte values shared by the bus, its trace and the disc: status and message bytes, the block size
 * and transfer limit, sense keys with their additional sense codes and qualifier, and command
 * operation codes.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// SCSI status and message bytes, sense keys and codes shared by the bus and
// the targets.
namespace scsi {

inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;
inline constexpr std::uint8_t kStatusBusy = 0x08;
inline constexpr std::uint8_t kMessageCommandComplete = 0x00;

// With this size, the limit below works out to 65,535 × 256 = 16,776,960 bytes.
inline constexpr std::size_t kBlockSize = 256;
// The longest data phase: 65,535 blocks of 256 bytes.
inline constexpr std::size_t kMaxTransferBytes = 65535 * kBlockSize;

// Sense keys go in byte 2 of the disc's fixed-format sense data.
inline constexpr std::uint8_t kSenseNoSense = 0x00;
inline constexpr std::uint8_t kSenseNotReady = 0x02;
inline constexpr std::uint8_t kSenseMediumError = 0x03;
inline constexpr std::uint8_t kSenseHardwareError = 0x04;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x05;

// These codes go in byte 12 of that sense data, and the qualifier below goes in byte 13.
inline constexpr std::uint8_t kAscNone = 0x00;
inline constexpr std::uint8_t kAscWriteFault = 0x03;
inline constexpr std::uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr std::uint8_t kAscParameterListLengthError = 0x1A;
inline constexpr std::uint8_t kAscInvalidOpcode = 0x20;
inline constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
// The disc pairs this code with NOT READY when a write meets a read-only image.
inline constexpr std::uint8_t kAscWriteProtected = 0x27;
inline constexpr std::uint8_t kAscMediumFormatCorrupted = 0x31;
// Sent only together with kAscMediumFormatCorrupted, when FORMAT UNIT fails.
inline constexpr std::uint8_t kAscqFormatCommandFailed = 0x01;

namespace opcode {
// The trace also reports an empty CDB as this opcode.
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRezeroUnit = 0x01;
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kFormatUnit = 0x04;
inline constexpr std::uint8_t kRead6 = 0x08;
inline constexpr std::uint8_t kWrite6 = 0x0A;
inline constexpr std::uint8_t kSeek = 0x0B;
inline constexpr std::uint8_t kTranslate = 0x0F;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kModeSelect6 = 0x15;
inline constexpr std::uint8_t kModeSense6 = 0x1A;
inline constexpr std::uint8_t kStartStopUnit = 0x1B;
inline constexpr std::uint8_t kSendDiagnostic = 0x1D;
inline constexpr std::uint8_t kReadCapacity = 0x25;
inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kWrite10 = 0x2A;
inline constexpr std::uint8_t kWriteAndVerify = 0x2E;
inline constexpr std::uint8_t kVerify10 = 0x2F;
// These two have trace names but lie past the disc's 0x30-entry dispatch table, so the disc
// rejects them as invalid opcodes.
inline constexpr std::uint8_t kReadFCode = 0xC8;
inline constexpr std::uint8_t kWriteFCode = 0xCA;
}  // namespace opcode

}  // namespace scsi
