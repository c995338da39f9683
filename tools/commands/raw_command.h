#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/commands/tool_command.h"
#include "tools/commands/trace_options.h"
#include "tools/host/raw_session.h"

// `scsi-disc raw IMAGE ...`: runs SCSI commands through the adapter's
// registers on one attached disc and shows each one's status, data-in bytes
// and, after CHECK CONDITION, the decoded sense record. The commands come as
// CDB bytes on the command line, as several --cdb (each followed by its own
// --data-out/--data-out-hex/--out), or from a script (see CommandScript).
// Everything given is checked before the first command runs.
class RawCommand : public ToolCommand {
public:
    // Exit status when a command ended with a status other than GOOD.
    static constexpr int kNotGood = 3;

    explicit RawCommand(CLI::App& parent);

    int run() const override;

private:
    // One command as given, before its bytes are checked.
    struct Request {
        std::string origin;  // how messages name it: "--cdb 2", "script line 7"
        std::string cdb_hex;
        std::string data_out_file;
        std::optional<std::string> data_out_hex;
        std::string data_in_file;
    };

    static Request request(std::string origin, std::string cdb_hex);
    std::vector<Request> requests() const;
    std::vector<Request> requests_from_options() const;
    std::vector<Request> requests_from_script() const;
    static RawSession::Step prepare(const Request& request);

    std::string image_;
    std::vector<std::string> cdb_words_;
    std::vector<std::string> cdbs_;
    std::vector<std::string> data_out_files_;
    std::vector<std::string> data_out_hexes_;
    std::vector<std::string> out_files_;
    CLI::Option* cdb_option_ = nullptr;
    CLI::Option* data_out_option_ = nullptr;
    CLI::Option* data_out_hex_option_ = nullptr;
    CLI::Option* out_option_ = nullptr;
    std::string script_;
    unsigned scsi_id_ = 0;
    bool stop_on_error_ = false;
    bool trace_ = false;
    bool json_ = false;
    std::string trace_out_;
    TraceOptions trace_options_;
    std::string plugin_;
};
