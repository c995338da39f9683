#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "reliability/command_mirror.h"
#include "reliability/disc_model.h"
#include "reliability/recording_target.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_hard_disc.h"

// A hard disc on a bus, driven only through the bus's registers and checked
// at every access: the status register shows a defined value with the right
// interrupt bit; register reads return what the register map says; each
// completed command reached the disc once, with the bytes written at the
// registers, and its answer reached the registers unchanged; reads and writes
// agree with a DiscModel; and, on request, the DAT and DSC files equal the
// model's.
//
// The disc is kept small whatever is written to it: the cylinder and head
// bytes of MODE SELECT data are cut down on their way to the data register,
// so the model's copy of the DAT file and a FORMAT UNIT stay cheap.
class ModelCheckedDisc {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Report = std::function<void(const std::string& fault)>;

    static constexpr std::uint8_t kMostCylinders = 3;
    static constexpr std::uint8_t kMostHeads = 7;

    static constexpr std::uint8_t kDiscId = 3;
    static constexpr std::uint8_t kDiscMask = 1 << kDiscId;

    // Writes the DAT and DSC files, opens them and puts the disc on the bus.
    ModelCheckedDisc(const std::filesystem::path& dat_path, Bytes dat,
                     std::span<const std::uint8_t> parameters,
                     Report report);
    // The bus holds the address of the recording target.
    ModelCheckedDisc(const ModelCheckedDisc&) = delete;
    ModelCheckedDisc& operator=(const ModelCheckedDisc&) = delete;

    std::uint8_t read(std::uint8_t offset);
    void write(std::uint8_t offset, std::uint8_t value);

    // Selects the disc, sends the CDB, moves the data and reads status and
    // message, all through the registers.
    void send(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out = {});
    // Moves at most `limit` data bytes while the bus is in a data phase,
    // writing `data_out` (zeros past its end) in DATA OUT.
    void pump(std::size_t limit, std::span<const std::uint8_t> data_out = {});

    // Reads out a command that has run but whose status byte the driver has
    // not read yet, so that the model learns how it ended.
    void settle();
    // Holds the DAT and DSC files against the model, once settled.
    void check_files();

    const CommandMirror& mirror() const { return mirror_; }
    const DiscModel& model() const { return model_; }
    std::uint64_t commands() const { return commands_; }
    bool failed() const { return failed_; }

private:
    std::uint8_t kept_small(std::uint8_t value) const;
    void after_access(bool write, std::uint8_t offset, std::uint8_t value);
    void check_read_value(std::uint8_t offset, std::uint8_t value, std::uint8_t status);
    void follow_interrupt(bool write, std::uint8_t offset, std::uint8_t value, std::uint8_t status);
    void check_command(const CommandMirror::Command& command);
    void check_against_model(const CommandMirror::Command& command);
    void fail(const std::string& fault);

    std::filesystem::path dat_path_;
    std::filesystem::path dsc_path_;
    std::unique_ptr<ScsiHardDisc> disc_;
    RecordingTarget recorder_;
    ScsiBus bus_;
    CommandMirror mirror_;
    DiscModel model_;
    Report report_;
    std::uint64_t calls_seen_ = 0;
    std::uint64_t commands_ = 0;
    bool failed_ = false;
    bool interrupts_on_ = false;
    bool interrupt_pending_ = false;
};
