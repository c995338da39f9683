#include "tools/commands/raw_command.h"

#include <cstdio>
#include <stdexcept>

#include "scsi/cdb_fields.h"
#include "scsi/scsi_bus.h"
#include "scsi/scsi_values.h"
#include "tools/files/binary_file.h"
#include "tools/host/disc_host.h"
#include "tools/host/plugin_locator.h"
#include "tools/host/register_cpu.h"
#include "tools/text/hex_bytes.h"
#include "tools/text/hex_dump.h"
#include "tools/text/sense_decoder.h"
#include "tools/text/trace_log.h"
#include "tools/tool_error.h"

namespace {

std::string message_name(std::uint8_t message) {
    return message == scsi::kMessageCommandComplete ? "COMMAND COMPLETE" : "UNKNOWN";
}

void print_status(const RegisterCpu::Outcome& outcome) {
    std::printf("Status:  %s %s\n", HexBytes::number(outcome.status).c_str(),
                std::string(ScsiBus::status_name(outcome.status)).c_str());
    std::printf("Message: %s %s\n", HexBytes::number(outcome.message).c_str(),
                message_name(outcome.message).c_str());
}

}  // namespace

RawCommand::RawCommand(CLI::App& parent)
    : ToolCommand(parent, "raw",
                  "Run one SCSI command through the adapter's registers, e.g. raw disc.dat 12 00 00 00 24 00") {
    command_->add_option("IMAGE", image_, "DAT file of the disc")->required();
    command_->add_option("CDB-BYTE", cdb_words_, "The command descriptor block in hex bytes")
        ->required();
    command_->add_option("--id", scsi_id_, "SCSI ID of the disc (0 to 7)")
        ->check(CLI::Range(0u, 7u))
        ->type_name("N");
    auto* file = command_->add_option("--data-out", data_out_file_,
                                      "File of the data-out bytes the command sends")
                     ->type_name("FILE");
    auto* hex = command_->add_option("--data-out-hex", data_out_hex_,
                                     "Data-out bytes in hex; fewer than the command sends are padded with zeros")
                    ->type_name("HEX");
    file->excludes(hex);
    command_->add_option("--out", out_file_, "Write the data-in bytes raw to this file")
        ->type_name("FILE");
    command_->add_flag("--trace", trace_, "Print the bus trace, register accesses included");
    PluginLocator::add_option(*command_, plugin_);
}

std::vector<std::uint8_t> RawCommand::command_bytes() const {
    std::vector<std::uint8_t> cdb;
    try {
        cdb = HexBytes::parse(cdb_words_);
    } catch (const std::invalid_argument& error) {
        throw ToolError::usage(std::string("CDB: ") + error.what());
    }
    const std::size_t expected = cdb::command_length(cdb.front());
    if (cdb.size() != expected) {
        throw ToolError::usage("opcode " + HexBytes::number(cdb.front()) + " (" + ScsiBus::command_name(cdb.front()) +
                               ") takes a " + std::to_string(expected) + "-byte CDB; " +
                               std::to_string(cdb.size()) + " bytes given");
    }
    return cdb;
}

bool RawCommand::data_out_given() const {
    return command_->count("--data-out") + command_->count("--data-out-hex") > 0;
}

std::vector<std::uint8_t> RawCommand::given_data_out() const {
    if (!data_out_given()) return {};
    if (!data_out_file_.empty()) return BinaryFile::read(data_out_file_);
    try {
        return HexBytes::parse(data_out_hex_);
    } catch (const std::invalid_argument& error) {
        throw ToolError::usage(std::string("--data-out-hex: ") + error.what());
    }
}

std::vector<std::uint8_t> RawCommand::data_out_bytes(const std::vector<std::uint8_t>& cdb,
                                                     std::vector<std::uint8_t> data) const {
    const bool given = data_out_given();
    const ScsiTransfer transfer = ScsiBus::decode_transfer(cdb);
    const std::string name = ScsiBus::command_name(cdb.front());
    const std::uint64_t length =
        transfer.direction == TransferDirection::OUT ? transfer.length : 0;
    if (length == 0) {
        if (given) throw ToolError::usage(name + " takes no data-out bytes");
        return data;
    }
    const std::string wants = name + " sends " + std::to_string(length) + " data-out bytes";
    if (!given) {
        throw ToolError::usage(wants + "; give them with --data-out FILE or --data-out-hex HEX");
    }
    if (data.size() > length) {
        throw ToolError::usage(wants + "; " + std::to_string(data.size()) + " given");
    }
    data.resize(length, 0);
    return data;
}

void RawCommand::show_data_in(const std::vector<std::uint8_t>& data_in) const {
    if (!out_file_.empty()) {
        BinaryFile::write(out_file_, data_in);
        std::printf("Data in: %zu bytes written to %s\n", data_in.size(), out_file_.c_str());
    } else if (data_in.empty()) {
        std::printf("Data in: none\n");
    } else {
        std::printf("Data in: %zu bytes\n%s", data_in.size(), HexDump::format(data_in).c_str());
    }
}

int RawCommand::run() const {
    const std::vector<std::uint8_t> cdb = command_bytes();
    const std::vector<std::uint8_t> given = given_data_out();
    const std::vector<std::uint8_t> data_out = data_out_bytes(cdb, given);
    const auto id = static_cast<std::uint8_t>(scsi_id_);
    DiscHost host(PluginLocator::locate(plugin_), image_, id);
    host.set_tracing(trace_, trace_);
    RegisterCpu cpu(host.adapter());
    TraceLog log(host.trace(), stdout, "  ");
    if (trace_) cpu.set_observer([&log] { log.flush(); });

    std::printf("Command: %s (%s) to SCSI ID %u\n", ScsiBus::command_name(cdb.front()).c_str(),
                HexBytes::format(cdb).c_str(), scsi_id_);
    const RegisterCpu::Outcome outcome = cpu.run(id, cdb, data_out);
    if (!outcome.selected) {
        throw ToolError::failure("no disc answered at SCSI ID " + std::to_string(scsi_id_));
    }
    if (!data_out.empty()) {
        std::printf("Data out: %llu bytes", static_cast<unsigned long long>(outcome.data_out_sent));
        if (given.size() < data_out.size()) std::printf(" (%zu given, the rest zeros)", given.size());
        std::printf("\n");
    }
    print_status(outcome);
    show_data_in(outcome.data_in);
    if (outcome.status != scsi::kStatusCheckCondition) {
        return outcome.status == scsi::kStatusGood ? 0 : kNotGood;
    }
    std::printf("Sense (from REQUEST SENSE):\n");
    const std::vector<std::uint8_t> sense = cpu.request_sense(id);
    std::printf("%s", SenseDecoder(sense).describe().c_str());
    return kNotGood;
}
