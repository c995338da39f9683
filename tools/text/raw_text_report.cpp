/*
 * Prints each session event to standard output as soon as it is reported. first_ only controls the
 * blank line between commands. Statuses and messages appear as a 0x number followed by their name
 * from ScsiTexts, and sense records are described by SenseDecoder.
 */
#include "tools/text/raw_text_report.h"

#include <cstdio>

#include "tools/text/hex_bytes.h"
#include "tools/text/hex_dump.h"
#include "tools/text/scsi_texts.h"
#include "tools/text/sense_decoder.h"

void RawTextReport::command(const Bytes& cdb, std::uint8_t target_id) {
    // The blank line goes before every command except the first, so commands are separated without
    // a leading blank line.
    if (!first_) std::printf("\n");
    first_ = false;
    std::printf("Command: %s (%s) to SCSI ID %u\n", ScsiTexts::operation(cdb.front()).c_str(),
                HexBytes::format(cdb).c_str(), unsigned{target_id});
}

void RawTextReport::data_out(std::uint64_t sent, std::size_t given) {
    std::printf("Data out: %llu bytes", static_cast<unsigned long long>(sent));
    // With sent 512 and given 4 this prints "Data out: 512 bytes (4 given, the rest zeros)".
    if (given < sent) std::printf(" (%zu given, the rest zeros)", given);
    std::printf("\n");
}

void RawTextReport::status(std::uint8_t status, std::uint8_t message) {
    std::printf("Status:  %s %s\n", HexBytes::number(status).c_str(), ScsiTexts::status(status).c_str());
    std::printf("Message: %s %s\n", HexBytes::number(message).c_str(), ScsiTexts::message(message).c_str());
}

void RawTextReport::data_in(const Bytes& bytes, const std::string& file) {
    // The bytes are named when saved to a file, reported as none when empty, and otherwise shown
    // as a hex dump.
    if (!file.empty()) {
        std::printf("Data in: %zu bytes written to %s\n", bytes.size(), file.c_str());
    } else if (bytes.empty()) {
        std::printf("Data in: none\n");
    } else {
        std::printf("Data in: %zu bytes\n%s", bytes.size(), HexDump::format(bytes).c_str());
    }
}

void RawTextReport::sense(const Bytes& record, SenseFrom from) {
    switch (from) {
        // No record is printed for kNextCommand; the other two cases go on to the decoder's
        // description.
        case SenseFrom::kNextCommand: std::printf("Sense: left for the REQUEST SENSE that follows\n"); return;
        case SenseFrom::kDataIn: std::printf("Sense (decoded):\n"); break;
        case SenseFrom::kRequestSense: std::printf("Sense (from REQUEST SENSE):\n"); break;
    }
    std::printf("%s", SenseDecoder(record).describe().c_str());
}

void RawTextReport::stopped(std::size_t not_run) {
    std::printf("Stopped (--stop-on-error): %zu command(s) not run\n", not_run);
}

void RawTextReport::finish(bool, const std::string& trace_file) {
    // Prints where the trace went, after a blank line, only when a trace file was given.
    if (!trace_file.empty()) std::printf("\nBus trace written to %s\n", trace_file.c_str());
}
