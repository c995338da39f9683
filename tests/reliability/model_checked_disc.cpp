#include "reliability/model_checked_disc.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "image/hard_disk_image.h"
#include "scsi/scsi_values.h"

namespace fs = std::filesystem;

namespace {

using Bytes = ModelCheckedDisc::Bytes;

// Where the geometry lies in MODE SELECT parameter data.
constexpr std::size_t kCylindersHigh = 13;
constexpr std::size_t kCylindersLow = 14;
constexpr std::size_t kHeads = 15;

void store(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

std::unique_ptr<ScsiHardDisc> open_disc(const fs::path& dat_path, std::span<const std::uint8_t> dat,
                                        std::span<const std::uint8_t> parameters) {
    store(dat_path, dat);
    store(HardDiskImage::derive_dsc_filepath(dat_path), parameters);
    return std::make_unique<ScsiHardDisc>(HardDiskImage::open(dat_path));
}

}  // namespace

ModelCheckedDisc::ModelCheckedDisc(const fs::path& dat_path, Bytes dat,
                                   std::span<const std::uint8_t> parameters,
                                   Report report)
    : dat_path_(dat_path),
      dsc_path_(HardDiskImage::derive_dsc_filepath(dat_path)),
      disc_(open_disc(dat_path, dat, parameters)),
      recorder_(*disc_),
      model_(std::move(dat), parameters),
      report_(std::move(report)) {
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

void ModelCheckedDisc::after_access(bool write, std::uint8_t offset, std::uint8_t value) {
    const std::uint8_t status = bus_.status_register();
    if (!CommandMirror::is_defined_status(status)) {
        fail("status register reads " + hex({&status, 1}));
    }
    const bool message_read =
        !write && offset == ScsiBus::kRegisterData && mirror_.phase() == CommandMirror::kMessageIn;
    if (message_read && value != recorder_.result().message) {
        fail("message byte " + hex({&value, 1}) + "for CDB " + hex(recorder_.cdb()));
    }
    if (const auto command = mirror_.observe(write, offset, value, status)) {
        check_command(*command);
    }
}

void ModelCheckedDisc::check_command(const CommandMirror::Command& command) {
    ++commands_;
    const std::string cdb = "CDB " + hex(command.cdb);
    if (recorder_.calls() != calls_seen_ + 1) {
        fail(cdb + "reached the disc " + std::to_string(recorder_.calls() - calls_seen_) + " times");
    }
    calls_seen_ = recorder_.calls();
    if (recorder_.cdb() != command.cdb) {
        fail(cdb + "reached the disc as " + hex(recorder_.cdb()));
    }
    if (recorder_.data_out() != command.data_out) {
        fail(cdb + "data out reached the disc changed");
    }
    if (recorder_.result().status != command.status) {
        fail(cdb + "status changed on its way to the registers");
    }
    if (!command.data_in.empty() && command.data_in != recorder_.result().data_in) {
        fail(cdb + "data in changed on its way to the registers");
    }
    check_against_model(command);
}

void ModelCheckedDisc::check_against_model(const CommandMirror::Command& command) {
    const auto answer = model_.apply(command.cdb, command.data_out);
    if (!answer) {
        return;
    }
    const std::string cdb = "CDB " + hex(command.cdb);
    if (command.status != answer->status) {
        fail(cdb + "answered status " + hex({&command.status, 1}) + "where the model says " +
             hex({&answer->status, 1}));
    } else if (answer->data_in && command.data_in != *answer->data_in) {
        fail(cdb + "read bytes that differ from the model's");
    }
}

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

void ModelCheckedDisc::fail(const std::string& fault) {
    failed_ = true;
    report_(fault);
}
