#include "tools/host/raw_session.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "scsi/scsi_bus.h"
#include "scsi/scsi_values.h"
#include "image/hard_disk_image.h"
#include "tools/capture/trace_capture.h"
#include "tools/files/output_file.h"
#include "tools/files/binary_file.h"
#include "tools/host/disc_host.h"
#include "tools/text/hex_bytes.h"
#include "tools/text/hex_dump.h"
#include "tools/text/scsi_texts.h"
#include "tools/text/sense_decoder.h"
#include "tools/text/trace_log.h"
#include "tools/tool_error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string message_name(std::uint8_t message) {
    return message == scsi::kMessageCommandComplete ? "COMMAND COMPLETE" : "UNKNOWN";
}

void print_status(const RegisterCpu::Outcome& outcome) {
    std::printf("Status:  %s %s\n", HexBytes::number(outcome.status).c_str(),
                std::string(ScsiBus::status_name(outcome.status)).c_str());
    std::printf("Message: %s %s\n", HexBytes::number(outcome.message).c_str(),
                message_name(outcome.message).c_str());
}

void show_data_out(const RawSession::Step& step, const RegisterCpu::Outcome& outcome) {
    if (step.data_out.empty()) return;
    std::printf("Data out: %llu bytes", static_cast<unsigned long long>(outcome.data_out_sent));
    if (step.data_out_given < step.data_out.size()) {
        std::printf(" (%zu given, the rest zeros)", step.data_out_given);
    }
    std::printf("\n");
}

void show_data_in(const RawSession::Step& step, const Bytes& data_in) {
    if (!step.data_in_file.empty()) {
        BinaryFile::write(step.data_in_file, data_in);
        std::printf("Data in: %zu bytes written to %s\n", data_in.size(), step.data_in_file.c_str());
    } else if (data_in.empty()) {
        std::printf("Data in: none\n");
    } else {
        std::printf("Data in: %zu bytes\n%s", data_in.size(), HexDump::format(data_in).c_str());
    }
}

bool is_request_sense(const RawSession::Step& step) {
    return step.cdb.front() == scsi::opcode::kRequestSense;
}

}  // namespace

bool RawSession::run(const std::vector<Step>& steps) const {
    // Refused before any command runs, so nothing is written at all.
    const std::vector<std::filesystem::path> image_files{image_, HardDiskImage::derive_dsc_filepath(image_)};
    if (!options_.trace_out.empty()) OutputFile::refuse_image_files(options_.trace_out, image_files);
    for (const Step& step : steps) {
        if (!step.data_in_file.empty()) OutputFile::refuse_image_files(step.data_in_file, image_files);
    }
    DiscHost host(module_, image_, options_.scsi_id);
    RegisterCpu cpu(host.adapter());
    TraceLog log(host.trace(), stdout, "  ");
    std::optional<TraceCapture> capture;
    if (!options_.trace_out.empty()) {
        // The bytes come from the register accesses.
        host.set_tracing(true, options_.trace_selection.needs_register_accesses(options_.trace_out));
        capture.emplace(host.trace(), options_.trace_out, image_files, TraceCapture::Echo{},
                        options_.trace_selection);
        cpu.set_observer([&capture] { capture->keep_up(); });
    } else if (options_.trace) {
        host.set_tracing(true, true);
        cpu.set_observer([&log] { log.flush(); });
    }

    bool all_good = true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) std::printf("\n");
        // A later REQUEST SENSE of the user's own gets the sense a failure
        // leaves, unless the session may stop at that failure.
        const bool sense_asked_later =
            !options_.stop_on_error &&
            std::any_of(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, steps.end(), is_request_sense);
        if (run_step(cpu, steps[i], sense_asked_later)) continue;
        all_good = false;
        if (options_.stop_on_error && i + 1 < steps.size()) {
            std::printf("Stopped (--stop-on-error): %zu command(s) not run\n", steps.size() - i - 1);
            break;
        }
    }
    if (capture) {
        capture->finish();
        std::printf("\nBus trace written to %s\n", options_.trace_out.c_str());
    }
    return all_good;
}

bool RawSession::run_step(RegisterCpu& cpu, const Step& step, bool sense_asked_later) const {
    std::printf("Command: %s (%s) to SCSI ID %u\n", ScsiTexts::operation(step.cdb.front()).c_str(),
                HexBytes::format(step.cdb).c_str(), unsigned{options_.scsi_id});
    const RegisterCpu::Outcome outcome = cpu.run(options_.scsi_id, step.cdb, step.data_out);
    if (!outcome.selected) {
        throw ToolError::failure("no disc answered at SCSI ID " + std::to_string(options_.scsi_id));
    }
    show_data_out(step, outcome);
    print_status(outcome);
    show_data_in(step, outcome.data_in);
    if (outcome.status == scsi::kStatusGood) {
        if (is_request_sense(step) && !outcome.data_in.empty()) {
            std::printf("Sense (decoded):\n%s", SenseDecoder(outcome.data_in).describe().c_str());
        }
        return true;
    }
    if (outcome.status != scsi::kStatusCheckCondition) return false;
    if (sense_asked_later) {
        std::printf("Sense: left for the REQUEST SENSE that follows\n");
        return false;
    }
    std::printf("Sense (from REQUEST SENSE):\n");
    const Bytes sense = cpu.request_sense(options_.scsi_id);
    std::printf("%s", SenseDecoder(sense).describe().c_str());
    return false;
}
