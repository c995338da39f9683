#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"

// `scsi-disc raw IMAGE CDB-BYTE... [--id N] [--data-out FILE | --data-out-hex HEX]
// [--out FILE] [--trace]`: runs one command through the adapter's registers
// and shows the status, the data-in bytes and, after CHECK CONDITION, the
// decoded sense record.
class RawCommand : public ToolCommand {
public:
    // Exit status when the disc answers with a status other than GOOD.
    static constexpr int kNotGood = 3;

    explicit RawCommand(CLI::App& parent);

    int run() const override;

private:
    std::vector<std::uint8_t> command_bytes() const;
    // The bytes the command sends: those given, padded with zeros to the
    // length the CDB asks for. Throws ToolError (exit 2) when they do not fit.
    std::vector<std::uint8_t> data_out_bytes(const std::vector<std::uint8_t>& cdb,
                                             std::vector<std::uint8_t> data) const;
    bool data_out_given() const;
    std::vector<std::uint8_t> given_data_out() const;
    void show_data_in(const std::vector<std::uint8_t>& data_in) const;

    std::string image_;
    std::vector<std::string> cdb_words_;
    unsigned scsi_id_ = 0;
    std::string data_out_file_;
    std::string data_out_hex_;
    std::string out_file_;
    std::string plugin_;
    bool trace_ = false;
};
