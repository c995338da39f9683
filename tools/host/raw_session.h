#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/capture/trace_selection.h"
#include "tools/host/register_cpu.h"
#include "tools/text/raw_report.h"

// Commands run in order on one attached disc, so what one leaves behind
// (sense data, mode parameters, the image's contents) is there for the next.
// Each reports its status, its data-in bytes and, after CHECK CONDITION, the
// sense record: fetched with REQUEST SENSE by the tool itself unless the
// very next command is a REQUEST SENSE. The bus trace goes to the screen or
// to a capture file.
class RawSession {
public:
    struct Step {
        std::vector<std::uint8_t> cdb;
        // Padded with zeros to the length the CDB sends.
        std::vector<std::uint8_t> data_out;
        std::size_t data_out_given = 0;
        // Where the data-in bytes go; empty: shown as a dump.
        std::string data_in_file;
    };

    struct Options {
        std::uint8_t scsi_id = 0;
        bool stop_on_error = false;
        bool trace = false;
        std::string trace_out;
        TraceSelection trace_selection;
    };

    RawSession(std::filesystem::path module, std::string image, Options options)
        : module_(std::move(module)), image_(std::move(image)), options_(std::move(options)) {}

    // True when every command ended GOOD. Throws ToolError (exit 1) when the
    // disc cannot be attached, does not answer, or a file cannot be written.
    bool run(const std::vector<Step>& steps, RawReport& report) const;

private:
    // True when the command ended GOOD.
    bool run_step(RegisterCpu& cpu, const Step& step, bool sense_asked_next, RawReport& report) const;

    std::filesystem::path module_;
    std::string image_;
    Options options_;
};
