/*
 * Builds the session's JSON document in memory and prints it only in finish. The constructor sets
 * the top-level keys. command appends an object with every key present as null, and the later
 * calls fill in that last object through current(), so each of them follows a call to command.
 * ordered_json keeps the keys in the order they are written.
 */
#include "tools/text/raw_json_report.h"

#include "tools/text/hex_bytes.h"
#include "tools/text/scsi_texts.h"
#include "tools/text/sense_decoder.h"

namespace {

using Json = nlohmann::ordered_json;

const char* sense_from_name(RawReport::SenseFrom from) {
    switch (from) {
        case RawReport::SenseFrom::kRequestSense: return "request_sense";
        case RawReport::SenseFrom::kDataIn: return "data_in";
        case RawReport::SenseFrom::kNextCommand: return "next_command";
    }
    // Falls back to an empty name for a value outside the three listed.
    return "";
}

}  // namespace

RawJsonReport::RawJsonReport(std::string dat_path, std::uint8_t target_id, std::FILE* out) : out_(out) {
    document_["dat_path"] = std::move(dat_path);
    document_["target_id"] = target_id;
    document_["commands"] = Json::array();
}

// The object for the most recently added command.
Json& RawJsonReport::current() { return document_["commands"].back(); }

void RawJsonReport::command(const Bytes& cdb, std::uint8_t target_id) {
    // All keys are written up front as null, so every command object has the same keys in the same
    // order whether or not a step ran.
    document_["commands"].push_back({
        {"target_id", target_id},
        {"opcode", cdb.front()},
        {"name", ScsiTexts::operation(cdb.front())},
        {"cdb", cdb},
        {"data_out", nullptr},
        {"status", nullptr},
        {"status_name", nullptr},
        {"message", nullptr},
        {"message_name", nullptr},
        {"data_in", nullptr},
        {"sense_from", nullptr},
        {"sense", nullptr},
    });
}

void RawJsonReport::data_out(std::uint64_t sent, std::size_t given) {
    current()["data_out"] = {{"length", sent}, {"given", given}};
}

void RawJsonReport::status(std::uint8_t status, std::uint8_t message) {
    Json& command = current();
    command["status"] = status;
    command["status_name"] = ScsiTexts::status(status);
    command["message"] = message;
    command["message_name"] = ScsiTexts::message(message);
}

void RawJsonReport::data_in(const Bytes& bytes, const std::string& file) {
    Json data{{"length", bytes.size()}};
    if (file.empty()) {
        // Data-in bytes not saved to a file are shown inline as hex; bytes saved to a file are
        // only named.
        data["hex"] = HexBytes::format(bytes);
    } else {
        data["file"] = file;
    }
    current()["data_in"] = std::move(data);
}

void RawJsonReport::sense(const Bytes& record, SenseFrom from) {
    Json& command = current();
    command["sense_from"] = sense_from_name(from);
    // For kNextCommand only sense_from is set, and sense stays null.
    if (from != SenseFrom::kNextCommand) command["sense"] = SenseDecoder(record).json();
}

void RawJsonReport::stopped(std::size_t not_run) { document_["not_run"] = not_run; }

void RawJsonReport::finish(bool all_good, const std::string& trace_file) {
    document_["all_good"] = all_good;
    // not_run is 0 unless stopped was called.
    if (!document_.contains("not_run")) document_["not_run"] = 0;
    // trace_file is null when no trace was written.
    document_["trace_file"] = trace_file.empty() ? Json(nullptr) : Json(trace_file);
    // The document is printed once, indented by two spaces.
    std::fprintf(out_, "%s\n", document_.dump(2).c_str());
}
