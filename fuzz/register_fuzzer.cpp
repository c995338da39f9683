// Register accesses, any offset and any value, against a bus with a hard disc
// on a small image, checked at every access against a model of the disc's
// sectors. Some input bytes ask for a whole well-formed command instead of a
// single access, so the stream reaches real reads and writes.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_fault.h"
#include "reliability/mixed_command.h"
#include "reliability/model_checked_disc.h"
#include "scsi/scsi_values.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Step : std::uint8_t {
    kWrite, kRead, kWriteData, kReadData, kSelect, kIrq, kPump, kCommand, kMaxValue = kCommand
};

constexpr std::size_t kSector = DiscModel::kSector;
constexpr std::uint32_t kSectorsOnFile = 60;
constexpr std::size_t kPumpBytes = 65536;

const TempDir& scratch() {
    static const TempDir dir;
    return dir;
}

// Bytes that differ from place to place, for data phases the input does not spell out.
const Bytes& filler() {
    static const Bytes bytes = [] {
        Bytes b(2 * kPumpBytes);
        std::uint32_t state = 0x9E3779B9;
        for (std::uint8_t& byte : b) {
            state = state * 1664525 + 1013904223;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        return b;
    }();
    return bytes;
}

// A DAT file shorter than the geometry (1 cylinder x 2 heads, 66 sectors).
Bytes initial_dat() {
    return Bytes(filler().begin(), filler().begin() + kSectorsOnFile * kSector);
}

Bytes initial_parameters() {
    return {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
            0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00};
}

// Moves up to `limit` bytes of a data phase: reads them, or writes filler.
void pump(ModelCheckedDisc& disc, std::size_t limit, std::size_t from) {
    for (std::size_t i = 0; i < limit; ++i) {
        if (disc.mirror().phase() == CommandMirror::kDataIn) {
            disc.read(ScsiBus::kRegisterData);
        } else if (disc.mirror().phase() == CommandMirror::kDataOut) {
            disc.write(ScsiBus::kRegisterData, filler()[from + i]);
        } else {
            return;
        }
    }
}

// Register offsets 0 to 3 half the time, any offset the other half.
std::uint8_t offset(FuzzedDataProvider& input) {
    const auto raw = input.ConsumeIntegral<std::uint8_t>();
    return (raw & 0x80) != 0 ? raw : static_cast<std::uint8_t>(raw & 0x03);
}

void step(ModelCheckedDisc& disc, FuzzedDataProvider& input) {
    switch (input.ConsumeEnum<Step>()) {
    case Step::kWrite: {
        const std::uint8_t at = offset(input);
        const auto value = input.ConsumeIntegral<std::uint8_t>();
        disc.write(at, value);
        break;
    }
    case Step::kRead:
        disc.read(offset(input));
        break;
    case Step::kWriteData:
        disc.write(ScsiBus::kRegisterData, input.ConsumeIntegral<std::uint8_t>());
        break;
    case Step::kReadData:
        disc.read(ScsiBus::kRegisterData);
        break;
    case Step::kSelect:
        disc.write(ScsiBus::kRegisterData, input.ConsumeIntegral<std::uint8_t>());
        disc.write(ScsiBus::kRegisterSelect, 0);
        break;
    case Step::kIrq:
        disc.write(ScsiBus::kRegisterIrq, input.ConsumeBool() ? 0xFF : 0x00);
        break;
    case Step::kPump:
        pump(disc, input.ConsumeIntegralInRange<std::size_t>(1, kPumpBytes),
             input.ConsumeIntegralInRange<std::size_t>(0, kPumpBytes));
        break;
    case Step::kCommand: {
        const auto pick = [&input](std::uint32_t below) {
            return input.ConsumeIntegralInRange<std::uint32_t>(0, below - 1);
        };
        const MixedCommand command = MixedCommand::make(pick, disc.model());
        disc.send(command.cdb, command.data_out);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    ModelCheckedDisc disc(scratch() / "disc.dat", initial_dat(), initial_parameters(),
                          [](const std::string& fault) { fuzz_fault(fault); });
    while (input.remaining_bytes() > 0) {
        step(disc, input);
    }
    disc.check_files();
    return 0;
}
