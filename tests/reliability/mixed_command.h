#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "reliability/disc_model.h"
#include "scsi/cdb_fields.h"
#include "scsi/scsi_values.h"

// One command of a long, varied run against a small disc: mostly reads and
// writes of a few sectors near and past the end of the disc, among every
// other command the disc knows and some it does not. Geometry changes keep
// the disc small, so a FORMAT UNIT stays cheap.
struct MixedCommand {
    std::vector<std::uint8_t> cdb;
    std::vector<std::uint8_t> data_out;

    // `pick(n)` gives a number below n.
    template <class Pick>
    static MixedCommand make(Pick&& pick, const DiscModel& model);

private:
    enum class Kind { kRead6, kRead10, kWrite6, kWrite10, kWriteAndVerify, kVerify, kModeSelect,
                      kFormat, kInquiry, kSense, kModeSense, kCapacity, kTranslate, kNoData,
                      kUnknown };
    struct Weight {
        Kind kind;
        std::uint32_t weight;
    };
    // Per thousand commands, roughly.
    static constexpr std::array<Weight, 15> kWeights{{
        {Kind::kRead6, 180}, {Kind::kRead10, 120}, {Kind::kWrite6, 180}, {Kind::kWrite10, 110},
        {Kind::kWriteAndVerify, 40}, {Kind::kVerify, 30}, {Kind::kModeSelect, 12},
        {Kind::kFormat, 1}, {Kind::kInquiry, 30}, {Kind::kSense, 50}, {Kind::kModeSense, 30},
        {Kind::kCapacity, 30}, {Kind::kTranslate, 20}, {Kind::kNoData, 40}, {Kind::kUnknown, 30},
    }};
    static constexpr std::array<std::uint8_t, 5> kNoDataOpcodes{0x00, 0x01, 0x0B, 0x1B, 0x1D};
    static constexpr std::array<std::uint8_t, 7> kUnknownOpcodes{0x02, 0x2B, 0x30, 0x80, 0xA0, 0xC8, 0xCA};

    template <class Pick>
    static Kind pick_kind(Pick& pick) {
        std::uint32_t sum = 0;
        for (const Weight& w : kWeights) {
            sum += w.weight;
        }
        std::uint32_t at = pick(sum);
        for (const Weight& w : kWeights) {
            if (at < w.weight) {
                return w.kind;
            }
            at -= w.weight;
        }
        return Kind::kNoData;
    }

    // An LBA on the disc, or a few past its end.
    template <class Pick>
    static std::uint32_t pick_lba(Pick& pick, const DiscModel& model) {
        return pick(model.total_sectors() + 3);
    }

    // 1 to 4 sectors, now and then none.
    template <class Pick>
    static std::uint8_t pick_count(Pick& pick) {
        return pick(16) == 0 ? 0 : static_cast<std::uint8_t>(1 + pick(4));
    }

    static std::vector<std::uint8_t> cdb6(std::uint8_t opcode, std::uint32_t lba, std::uint8_t byte4) {
        std::vector<std::uint8_t> cdb(6, 0);
        cdb[0] = opcode;
        cdb[1] = static_cast<std::uint8_t>((lba >> 16) & 0x1F);
        cdb::put_be16(cdb, 2, static_cast<std::uint16_t>(lba));
        cdb[4] = byte4;
        return cdb;
    }

    static std::vector<std::uint8_t> cdb10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t count) {
        std::vector<std::uint8_t> cdb(10, 0);
        cdb[0] = opcode;
        cdb::put_be32(cdb, 2, lba);
        cdb::put_be16(cdb, 7, count);
        return cdb;
    }

    // Bytes that differ from write to write, from one seed.
    static std::vector<std::uint8_t> content(std::uint32_t seed, std::size_t length) {
        std::vector<std::uint8_t> bytes(length);
        std::uint32_t state = seed | 1;
        for (std::uint8_t& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<std::uint8_t>(state);
        }
        return bytes;
    }

    // Parameter bytes for a disc of 1 to 3 cylinders and 1 to 7 heads, whole
    // or cut short.
    template <class Pick>
    static std::vector<std::uint8_t> parameters(Pick& pick, const DiscModel& model) {
        std::vector<std::uint8_t> bytes(model.parameters().begin(), model.parameters().end());
        cdb::put_be16(bytes, 13, static_cast<std::uint16_t>(1 + pick(3)));
        bytes[15] = static_cast<std::uint8_t>(1 + pick(7));
        bytes[16] = static_cast<std::uint8_t>(pick(256));
        if (pick(4) == 0) {
            bytes.resize(1 + pick(static_cast<std::uint32_t>(DiscModel::kParameterBytes)));
        }
        return bytes;
    }
};

template <class Pick>
MixedCommand MixedCommand::make(Pick&& pick, const DiscModel& model) {
    namespace op = scsi::opcode;
    constexpr std::size_t kSector = DiscModel::kSector;
    // Every choice is made in its own statement, so the same numbers always
    // give the same command.
    const Kind kind = pick_kind(pick);
    const std::uint32_t lba = pick_lba(pick, model);
    const std::uint8_t count = pick_count(pick);
    const std::uint8_t length = static_cast<std::uint8_t>(pick(48));
    switch (kind) {
    case Kind::kRead6:
        return {cdb6(op::kRead6, lba, count), {}};
    case Kind::kRead10:
        return {cdb10(op::kRead10, lba, count), {}};
    case Kind::kWrite6: {
        const std::uint8_t sectors = std::max<std::uint8_t>(count, 1);
        return {cdb6(op::kWrite6, lba, sectors), content(pick(1u << 31), std::size_t{sectors} * kSector)};
    }
    case Kind::kWrite10:
    case Kind::kWriteAndVerify: {
        const std::uint8_t opcode = kind == Kind::kWrite10 ? op::kWrite10 : op::kWriteAndVerify;
        return {cdb10(opcode, lba, count), content(pick(1u << 31), std::size_t{count} * kSector)};
    }
    case Kind::kVerify:
        return {cdb10(op::kVerify10, lba, count), {}};
    case Kind::kModeSelect: {
        std::vector<std::uint8_t> data = parameters(pick, model);
        return {cdb6(op::kModeSelect6, 0, static_cast<std::uint8_t>(data.size())), std::move(data)};
    }
    case Kind::kFormat:
        return {cdb6(op::kFormatUnit, 0, 0), {}};
    case Kind::kInquiry:
        return {cdb6(op::kInquiry, 0, length), {}};
    case Kind::kSense:
        return {cdb6(op::kRequestSense, 0, length), {}};
    case Kind::kModeSense:
        return {cdb6(op::kModeSense6, 0, length), {}};
    case Kind::kCapacity:
        return {cdb10(op::kReadCapacity, 0, 0), {}};
    case Kind::kTranslate:
        return {cdb6(op::kTranslate, lba, 0), {}};
    case Kind::kNoData:
        return {cdb6(kNoDataOpcodes[length % kNoDataOpcodes.size()], lba, count), {}};
    case Kind::kUnknown:
        break;
    }
    const std::uint8_t opcode = kUnknownOpcodes[length % kUnknownOpcodes.size()];
    std::vector<std::uint8_t> cdb(cdb::command_length(opcode), 0);
    cdb[0] = opcode;
    return {std::move(cdb), content(pick(1u << 31), kSector)};
}
