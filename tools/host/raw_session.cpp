/*
 * Runs a list of raw commands on one disc and reports each one through RawReport. run refuses any
 * output path that names the image's own files, attaches the disc, and sends tracing to a capture
 * file or the screen. It then runs the steps in order. run_step sends one command, reports its
 * data and status, and fetches sense after CHECK CONDITION. Any capture is finished before the
 * final report.
 */
#include "tools/host/raw_session.h"

#include <optional>

#include "scsi/scsi_values.h"
#include "image/hard_disk_image.h"
#include "tools/capture/trace_capture.h"
#include "tools/files/output_file.h"
#include "tools/files/binary_file.h"
#include "tools/host/disc_host.h"
#include "tools/text/trace_log.h"
#include "tools/tool_error.h"

namespace {

// Reads the first CDB byte, the opcode, so the step's CDB must not be empty.
bool is_request_sense(const RawSession::Step& step) {
    return step.cdb.front() == scsi::opcode::kRequestSense;
}

}  // namespace

bool RawSession::run(const std::vector<Step>& steps, RawReport& report) const {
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
        // With a capture file the screen log is never flushed, and only the capture is kept up
        // after each access.
        cpu.set_observer([&capture] { capture->keep_up(); });
    } else if (options_.trace) {
        host.set_tracing(true, true);
        cpu.set_observer([&log] { log.flush(); });
    }

    bool all_good = true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Only a REQUEST SENSE that runs next gets the sense a failure
        // leaves; any other command would replace it, so the tool asks first.
        const bool last = i + 1 == steps.size();
        // Under stop_on_error the next step may never run, so the tool fetches the sense itself.
        // For example, with TEST UNIT READY followed by REQUEST SENSE, a CHECK CONDITION on the
        // first leaves its sense for the second.
        const bool sense_asked_next = !last && !options_.stop_on_error && is_request_sense(steps[i + 1]);
        if (run_step(cpu, steps[i], sense_asked_next, report)) continue;
        all_good = false;
        // A failure on the last step leaves nothing to skip, so no stop is reported.
        if (options_.stop_on_error && !last) {
            // With 5 steps and a failure at i = 1, 3 steps are reported as not run.
            report.stopped(steps.size() - i - 1);
            break;
        }
    }
    if (capture) capture->finish();
    report.finish(all_good, options_.trace_out);
    return all_good;
}

bool RawSession::run_step(RegisterCpu& cpu, const Step& step, bool sense_asked_next, RawReport& report) const {
    report.command(step.cdb, options_.scsi_id);
    const RegisterCpu::Outcome outcome = cpu.run(options_.scsi_id, step.cdb, step.data_out);
    // No disc at the ID ends the whole run here, not just this step.
    if (!outcome.selected) {
        throw ToolError::failure("no disc answered at SCSI ID " + std::to_string(options_.scsi_id));
    }
    if (!step.data_out.empty()) report.data_out(outcome.data_out_sent, step.data_out_given);
    report.status(outcome.status, outcome.message);
    // The data-in file is written even when the command failed or returned no bytes.
    if (!step.data_in_file.empty()) BinaryFile::write(step.data_in_file, outcome.data_in);
    report.data_in(outcome.data_in, step.data_in_file);
    if (outcome.status == scsi::kStatusGood) {
        // A successful REQUEST SENSE has its own data shown as sense, unless it returned nothing.
        if (is_request_sense(step) && !outcome.data_in.empty()) {
            report.sense(outcome.data_in, RawReport::SenseFrom::kDataIn);
        }
        return true;
    }
    // Any status other than GOOD and CHECK CONDITION fails the step with no sense reported.
    if (outcome.status != scsi::kStatusCheckCondition) return false;
    if (sense_asked_next) {
        report.sense({}, RawReport::SenseFrom::kNextCommand);
    } else {
        // The tool's own REQUEST SENSE goes through the same CPU and observer, so its bus steps
        // appear in the trace or capture too.
        report.sense(cpu.request_sense(options_.scsi_id), RawReport::SenseFrom::kRequestSense);
    }
    return false;
}
