#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class AcornScsiHostAdapter;

// The emulated CPU's side of SCSI commands, through the adapter's four
// registers only: it selects the disc, writes the CDB, then follows the phase
// the STATUS register shows, moving data bytes until it has read the status
// and message bytes and the bus is free again.
class RegisterCpu {
public:
    struct Outcome {
        bool selected = false;
        std::uint8_t status = 0;
        std::uint8_t message = 0;
        std::vector<std::uint8_t> data_in;
        std::uint64_t data_out_sent = 0;
    };

    explicit RegisterCpu(AcornScsiHostAdapter& adapter) : adapter_(adapter) {}

    // Called after every register access, e.g. to print the trace as it grows.
    void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }

    // Runs one command. Data-out bytes beyond `data_out` are sent as zeros.
    // Throws std::runtime_error when the bus asks for more CDB bytes than given.
    Outcome run(std::uint8_t scsi_id, std::span<const std::uint8_t> cdb,
                std::span<const std::uint8_t> data_out = {});
    // REQUEST SENSE for the full 18-byte record.
    std::vector<std::uint8_t> request_sense(std::uint8_t scsi_id);

private:
    std::uint8_t read(std::uint8_t offset);
    void write(std::uint8_t offset, std::uint8_t value);
    void follow_phases(Outcome& outcome, std::span<const std::uint8_t> data_out);

    AcornScsiHostAdapter& adapter_;
    std::function<void()> observer_;
};
