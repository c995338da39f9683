#include "tools/capture/json_lines_trace_writer.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

void add_fields(Json& line, const ScsiPhaseChangeEvent& event) {
    line["kind"] = "phase_change";
    line["from"] = event.from;
    line["to"] = event.to;
}

void add_fields(Json& line, const ScsiSelectionEvent& event) {
    line["kind"] = "selection";
    line["target_id"] = event.target_id;
    line["success"] = event.success;
}

void add_fields(Json& line, const ScsiCommandEvent& event) {
    line["kind"] = "command";
    line["target_id"] = event.target_id;
    line["opcode"] = event.opcode;
    line["name"] = event.name;
    line["cdb"] = event.cdb;
    line["lba"] = event.lba;
    line["blocks"] = event.blocks;
}

void add_fields(Json& line, const ScsiDataTransferEvent& event) {
    line["kind"] = "data_transfer";
    line["direction"] = event.direction;
    line["length"] = event.length;
    line["transferred"] = event.transferred;
    line["complete"] = event.complete;
}

void add_fields(Json& line, const ScsiStatusEvent& event) {
    line["kind"] = "status";
    line["target_id"] = event.target_id;
    line["status"] = event.status;
    line["name"] = event.name;
    line["message"] = event.message;
}

void add_fields(Json& line, const ScsiRegisterAccessEvent& event) {
    line["kind"] = "register_access";
    line["direction"] = event.direction;
    line["offset"] = event.offset;
    line["register_name"] = event.register_name;
    line["value"] = event.value;
    line["phase"] = event.phase;
}

}  // namespace

void JsonLinesTraceWriter::write(const ScsiEvent& event) {
    Json line;
    line["seq"] = sequence_++;
    std::visit([&line](const auto& alternative) { add_fields(line, alternative); }, event);
    out_ << line.dump() << '\n';
}

void JsonLinesTraceWriter::finish(std::uint64_t events, std::uint64_t dropped) {
    Json line;
    line["seq"] = sequence_;
    line["kind"] = "end";
    line["events"] = events;
    line["dropped"] = dropped;
    out_ << line.dump() << '\n';
}
