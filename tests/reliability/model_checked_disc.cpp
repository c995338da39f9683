/*
 * Drives a ScsiHardDisc only through ScsiBus register reads and writes, and checks every access.
 * Each read and write ends in after_access, which checks the status register, the value read and
 * the interrupt bit, then hands the access to the CommandMirror. When the mirror reports a
 * finished command, check_command holds it against what the RecordingTarget saw and against the
 * DiscModel. send runs one whole command. check_files first settles any command whose status is
 * still unread, then compares the files with the model.
 */
#include "reliability/model_checked_disc.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

#include "image/hard_disk_image.h"
#include "scsi/scsi_values.h"

namespace fs = std::filesystem;

namespace {

using Bytes = ModelCheckedDisc::Bytes;

// Value every offset above the status register must read back as.
constexpr std::uint8_t kNoRegister = 0xFF;
// IRQ register value that turns interrupts on; any other value written there turns them off.
constexpr std::uint8_t kInterruptsOn = 0xFF;
constexpr std::uint8_t kInterruptBit = 0x10;

// Where the geometry lies in MODE SELECT parameter data.
constexpr std::size_t kCylindersHigh = 13;
constexpr std::size_t kCylindersLow = 14;
constexpr std::size_t kHeads = 15;

// Replaces the whole file with the given bytes.
void store(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opening at the end lets tellg give the size; a file that does not open yields an empty vector.
Bytes load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Each byte becomes two upper-case digits and a space, so {0x08, 0x0A} gives "08 0A "; fault
// messages rely on that trailing space to separate words.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

// How a fault names the command it happened in.
std::string named(const CommandMirror::Command& command) { return "CDB " + hex(command.cdb); }

// Both files are written before the image is opened, so the disc starts with the given contents
// and geometry.
std::unique_ptr<ScsiHardDisc> open_disc(const fs::path& dat_path, std::span<const std::uint8_t> dat,
                                        std::span<const std::uint8_t> parameters) {
    store(dat_path, dat);
    store(HardDiskImage::derive_dsc_filepath(dat_path), parameters);
    return std::make_unique<ScsiHardDisc>(HardDiskImage::open(dat_path));
}

}  // namespace

// Members start in declaration order, so disc_ exists before recorder_ wraps it, and open_disc
// writes dat to the file before model_ takes it by move.
ModelCheckedDisc::ModelCheckedDisc(const fs::path& dat_path, Bytes dat,
                                   std::span<const std::uint8_t> parameters,
                                   Report report)
    : dat_path_(dat_path),
      dsc_path_(HardDiskImage::derive_dsc_filepath(dat_path)),
      disc_(open_disc(dat_path, dat, parameters)),
      recorder_(*disc_),
      model_(std::move(dat), parameters),
      report_(std::move(report)) {
    // The bus keeps recorder_'s address, which is why the class cannot be copied.
    bus_.set_target(kDiscId, &recorder_);
}

std::uint8_t ModelCheckedDisc::read(std::uint8_t offset) {
    const std::uint8_t value = bus_.read_register(offset);
    after_access(false, offset, value);
    return value;
}

void ModelCheckedDisc::write(std::uint8_t offset, std::uint8_t value) {
    if (offset == ScsiBus::kRegisterData) {
        value = kept_small(value);
    }
    bus_.write_register(offset, value);
    after_access(true, offset, value);
}

// In MODE SELECT's DATA OUT, the count of bytes already sent is the index of the byte now being
// written: byte 13 becomes 0, byte 14 is taken mod 4 and byte 15 mod 8, so writing 200 as byte 14
// sends 0 and at most 3 cylinders and 7 heads get through.
std::uint8_t ModelCheckedDisc::kept_small(std::uint8_t value) const {
    const CommandMirror::Command& command = mirror_.in_flight();
    if (mirror_.phase() != CommandMirror::kDataOut || command.cdb.empty() ||
        command.cdb[0] != scsi::opcode::kModeSelect6) {
        return value;
    }
    switch (command.data_out.size()) {
    case kCylindersHigh: return 0;
    case kCylindersLow: return value % (kMostCylinders + 1);
    case kHeads: return value % (kMostHeads + 1);
    default: return value;
    }
}

// The data register takes the ID mask (bit 3, 0x08) before selection; after the CDB and data, the
// two reads take the status and message bytes.
void ModelCheckedDisc::send(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out) {
    write(ScsiBus::kRegisterData, kDiscMask);
    write(ScsiBus::kRegisterSelect, 0);
    for (const std::uint8_t byte : cdb) {
        write(ScsiBus::kRegisterData, byte);
    }
    pump(scsi::kMaxTransferBytes, data_out);
    read(ScsiBus::kRegisterData);
    read(ScsiBus::kRegisterData);
}

// The bytes already sent in DATA OUT index into data_out, so a pump that resumes carries on where
// it stopped; any other phase ends it.
void ModelCheckedDisc::pump(std::size_t limit, std::span<const std::uint8_t> data_out) {
    for (std::size_t moved = 0; moved < limit; ++moved) {
        if (mirror_.phase() == CommandMirror::kDataIn) {
            read(ScsiBus::kRegisterData);
        } else if (mirror_.phase() == CommandMirror::kDataOut) {
            const std::size_t at = mirror_.in_flight().data_out.size();
            write(ScsiBus::kRegisterData, at < data_out.size() ? data_out[at] : 0);
        } else {
            return;
        }
    }
}

// follow_interrupt runs before observe, because it compares the mirror's phase from before this
// access with the new status to see that STATUS was just entered.
void ModelCheckedDisc::after_access(bool write, std::uint8_t offset, std::uint8_t value) {
    const std::uint8_t status = bus_.status_register();
    if (!CommandMirror::is_defined_status(status)) {
        fail("status register reads " + hex({&status, 1}));
    }
    if (!write) {
        check_read_value(offset, value, status);
    }
    follow_interrupt(write, offset, value, status);
    if (const auto command = mirror_.observe(write, offset, value, status)) {
        check_command(*command);
    }
}

// Three rules: the status offset reads the status, offsets past it read kNoRegister, and in
// MESSAGE IN the data register reads the message the disc answered.
void ModelCheckedDisc::check_read_value(std::uint8_t offset, std::uint8_t value, std::uint8_t status) {
    const bool wrong = (offset == ScsiBus::kRegisterStatus && value != status) ||
                       (offset > ScsiBus::kRegisterStatus && value != kNoRegister) ||
                       (offset == ScsiBus::kRegisterData && mirror_.phase() == CommandMirror::kMessageIn &&
                        value != recorder_.result().message);
    if (wrong) {
        fail("read of offset " + std::to_string(offset) + " in status " + hex({&status, 1}) +
             "gave " + hex({&value, 1}) + "after CDB " + hex(recorder_.cdb()));
    }
}

// The interrupt flag follows the IRQ register and is raised on entering
// STATUS while interrupts are on; nothing else touches it.
void ModelCheckedDisc::follow_interrupt(bool write, std::uint8_t offset, std::uint8_t value,
                                        std::uint8_t status) {
    // Turning interrupts on raises the flag at once; turning them off clears it.
    if (write && offset == ScsiBus::kRegisterIrq) {
        interrupts_on_ = value == kInterruptsOn;
        interrupt_pending_ = interrupts_on_;
    }
    const bool entered_status = (status & CommandMirror::kPhaseBits) == CommandMirror::kStatus &&
                                mirror_.phase() != CommandMirror::kStatus;
    if (entered_status && interrupts_on_) {
        interrupt_pending_ = true;
    }
    if (((status & kInterruptBit) != 0) != interrupt_pending_) {
        fail("interrupt bit of status " + hex({&status, 1}) + "is wrong");
    }
}

// The recorder's call count must rise by exactly one per command the mirror completes; counting
// resumes from the new total even after a fault.
void ModelCheckedDisc::check_command(const CommandMirror::Command& command) {
    ++commands_;
    if (recorder_.calls() != calls_seen_ + 1) {
        fail(named(command) + "reached the disc " + std::to_string(recorder_.calls() - calls_seen_) + " times");
    }
    calls_seen_ = recorder_.calls();
    if (recorder_.cdb() != command.cdb) {
        fail(named(command) + "reached the disc as " + hex(recorder_.cdb()));
    }
    if (recorder_.data_out() != command.data_out) {
        fail(named(command) + "data out reached the disc changed");
    }
    if (recorder_.result().status != command.status) {
        fail(named(command) + "status changed on its way to the registers");
    }
    const ScsiDataBytes& recorded = recorder_.result().data_in;
    // Data in is compared only when the mirror collected some.
    if (!command.data_in.empty() && !std::ranges::equal(command.data_in, recorded)) {
        fail(named(command) + "data in changed on its way to the registers");
    }
    check_against_model(command);
}

void ModelCheckedDisc::check_against_model(const CommandMirror::Command& command) {
    const auto answer = model_.apply(command.cdb, command.data_out);
    // Commands the model gives no answer for are not judged.
    if (!answer) {
        return;
    }
    if (command.status != answer->status) {
        fail(named(command) + "answered status " + hex({&command.status, 1}) + "where the model says " +
             hex({&answer->status, 1}));
    } else if (answer->data_in && command.data_in != *answer->data_in) {
        fail(named(command) + "read bytes that differ from the model's");
    }
}

// Reads until the bus leaves DATA IN, STATUS and MESSAGE IN, so a half-read command completes and
// the model applies it before the files are compared.
void ModelCheckedDisc::settle() {
    while (mirror_.phase() == CommandMirror::kDataIn || mirror_.phase() == CommandMirror::kStatus ||
           mirror_.phase() == CommandMirror::kMessageIn) {
        read(ScsiBus::kRegisterData);
    }
}

void ModelCheckedDisc::check_files() {
    settle();
    const Bytes dat = load(dat_path_);
    if (dat != model_.dat()) {
        // The fault names the offset of the first differing byte; where one file is a prefix of
        // the other, that is the shorter length.
        const auto [on_file, in_model] = std::mismatch(dat.begin(), dat.end(), model_.dat().begin(), model_.dat().end());
        fail("DAT file of " + std::to_string(dat.size()) + " bytes differs from the model's " +
             std::to_string(model_.dat().size()) + " from byte " + std::to_string(on_file - dat.begin()) +
             " on, after " + std::to_string(commands_) + " commands");
    }
    const Bytes parameters(model_.parameters().begin(), model_.parameters().end());
    if (load(dsc_path_) != parameters) {
        fail("DSC file differs from the model after " + std::to_string(commands_) + " commands");
    }
}

// A fault does not stop the disc; callers such as the long run stop by checking failed().
void ModelCheckedDisc::fail(const std::string& fault) {
    failed_ = true;
    report_(fault);
}
