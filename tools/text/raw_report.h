#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What `scsi-disc raw` tells about the commands of a session, in the order
// they run: each command, the data-out bytes sent, its status and message,
// its data-in bytes and its sense record. RawTextReport prints it as it
// happens; RawJsonReport gathers it into one JSON document.
class RawReport {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Where a failed command's sense record was shown.
    enum class SenseFrom {
        kRequestSense,  // the tool asked for it with REQUEST SENSE of its own
        kDataIn,        // the command was a REQUEST SENSE: its data-in bytes
        kNextCommand,   // left for the REQUEST SENSE that runs next
    };

    virtual ~RawReport() = default;

    virtual void command(const Bytes& cdb, std::uint8_t target_id) = 0;
    // `given` of the `sent` bytes came from the user, the rest were zeros.
    virtual void data_out(std::uint64_t sent, std::size_t given) = 0;
    virtual void status(std::uint8_t status, std::uint8_t message) = 0;
    // `file` names where the bytes went; empty: they are shown.
    virtual void data_in(const Bytes& bytes, const std::string& file) = 0;
    // An empty record for kNextCommand.
    virtual void sense(const Bytes& record, SenseFrom from) = 0;
    // --stop-on-error left that many commands out.
    virtual void stopped(std::size_t not_run) = 0;
    // The end of the session; `trace_file` is where the bus trace went, if anywhere.
    virtual void finish(bool all_good, const std::string& trace_file) = 0;

protected:
    RawReport() = default;
};
