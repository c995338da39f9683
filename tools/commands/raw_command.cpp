/*
 * Runs a list of SCSI commands on one disc image. run gathers Request records from the command
 * line or from a script. On the command line these are CDB words, or repeated --cdb options whose
 * data options are matched to them by parse order. It prepares each request into a
 * RawSession::Step, checking its hex and its data-out bytes. Only then does it open a RawSession
 * through the located plugin, which runs the steps into a text or JSON report. run returns 0 when
 * the session reports success and kNotGood otherwise.
 */
#include "tools/commands/raw_command.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

#include "scsi/cdb_fields.h"
#include "scsi/scsi_bus.h"
#include "tools/files/binary_file.h"
#include "tools/host/plugin_locator.h"
#include "tools/text/command_script.h"
#include "tools/text/hex_bytes.h"
#include "tools/text/raw_json_report.h"
#include "tools/text/raw_text_report.h"
#include "tools/text/scsi_texts.h"
#include "tools/tool_error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Script path that means standard input.
constexpr const char* kStandardInput = "-";

// Joins the CDB-BYTE words with single spaces so they parse as one hex string, just like a --cdb
// value.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Every message names where the command came from, as in "--cdb 2: no CDB bytes", and carries the
// usage status.
[[noreturn]] void refuse(const std::string& origin, const std::string& why) {
    throw ToolError::usage(origin + ": " + why);
}

// Parses one CDB and checks its length against the length its opcode fixes. In the footer's
// example, "28 00 00 00 00 10 00 00 01 00" is ten bytes, which READ(10) requires; nine or eleven
// bytes are refused with both counts shown.
Bytes cdb_bytes(const std::string& origin, const std::string& hex) {
    Bytes cdb;
    try {
        cdb = HexBytes::parse(hex);
    } catch (const std::invalid_argument& error) {
        refuse(origin, error.what());
    }
    // This is checked before front() is read, which an empty vector does not allow.
    if (cdb.empty()) refuse(origin, "no CDB bytes");
    const std::size_t expected = cdb::command_length(cdb.front());
    if (cdb.size() != expected) {
        refuse(origin, "opcode " + HexBytes::number(cdb.front()) + " (" + ScsiTexts::operation(cdb.front()) +
                           ") takes a " + std::to_string(expected) + "-byte CDB; " + std::to_string(cdb.size()) +
                           " bytes given");
    }
    return cdb;
}

}  // namespace

// Fills the two fields every request has; the data-out and data-in fields start empty.
RawCommand::Request RawCommand::request(std::string origin, std::string cdb_hex) {
    Request made;
    made.origin = std::move(origin);
    made.cdb_hex = std::move(cdb_hex);
    return made;
}

RawCommand::RawCommand(CLI::App& parent)
    : ToolCommand(parent, "raw", "Run SCSI commands through the adapter's registers on one attached disc") {
    command_->footer(
        "After CHECK CONDITION the sense record is shown: asked for with REQUEST SENSE unless the "
        "very next command is one.\n"
        "Examples:\n"
        "  scsi-disc raw disc.dat 12 00 00 00 24 00\n"
        "  scsi-disc raw disc.dat --cdb \"28 00 00 00 00 10 00 00 01 00\" --out s16.bin\n"
        "      --cdb \"03 00 00 00 12 00\"\n"
        "  scsi-disc raw disc.dat --script session.txt --trace-out bus.vcd\n"
        "  scsi-disc raw disc.dat --script session.txt --json | jq '.commands[].status'\n"
        "Exit status: 0 when every command ended GOOD, 3 when one did not, 2 for a bad command "
        "line or script, 1 when a file or the image cannot be used.");
    command_->add_option("IMAGE", image_, "DAT file of the disc")->required();
    // The positional words collect the leftover arguments, which together form one CDB.
    auto* words = command_->add_option("CDB-BYTE", cdb_words_, "One command descriptor block in hex bytes");
    // With allow_extra_args(false) each --cdb takes exactly one value, so following words are not
    // swallowed into it. The pointer is kept to recognise this option in parse_order.
    cdb_option_ = command_->add_option("--cdb", cdbs_, "A command descriptor block in hex, e.g. \"12 00 00 00 24 00\"; "
                                                      "repeat for several commands, run in order")
                      ->allow_extra_args(false)
                      ->type_name("HEX");
    data_out_option_ = command_->add_option("--data-out", data_out_files_,
                                            "File of the data-out bytes for the --cdb before it (or for the CDB bytes)")
                           ->allow_extra_args(false)
                           ->type_name("FILE");
    data_out_hex_option_ = command_->add_option("--data-out-hex", data_out_hexes_,
                                                "Data-out bytes in hex for the --cdb before it (or for the CDB bytes); "
                                                "fewer than the command sends are padded with zeros")
                               ->allow_extra_args(false)
                               ->type_name("HEX");
    out_option_ = command_->add_option("--out", out_files_, "Write the data-in bytes of the --cdb before it (or of the CDB bytes) raw to this file")
                      ->allow_extra_args(false)
                      ->type_name("FILE");
    auto* script = command_->add_option("--script", script_,
                                        "Commands one a line in hex, each optionally with '< FILE' (data out) "
                                        "and '> FILE' (data in); '#' starts a comment; - reads standard input")
                       ->type_name("FILE");
    // A script supplies every command and its files itself, so it cannot be combined with CDB
    // words or with any per-command option.
    script->excludes(words)->excludes(cdb_option_)->excludes(data_out_option_)->excludes(data_out_hex_option_)
        ->excludes(out_option_);
    command_->add_flag("--stop-on-error", stop_on_error_, "Stop at the first command that does not end GOOD");
    command_->add_option("--id", scsi_id_, "SCSI ID of the disc (0 to 7)")
        ->check(CLI::Range(0u, 7u))
        ->type_name("N");
    auto* trace = command_->add_flag("--trace", trace_, "Print the bus trace, register accesses included");
    // --json and --trace-out both refuse --trace; --trace-out may still go together with --json.
    command_->add_flag("--json", json_,
                       "Print one JSON document: an object per command with its CDB, name, status, "
                       "message, data-in bytes (hex, or the --out file) and decoded sense")
        ->excludes(trace);
    auto* trace_out = command_->add_option("--trace-out", trace_out_,
                         "Write the bus trace to FILE: .vcd a waveform (GTKWave, PulseView), .jsonl JSON Lines, "
                         "any other name text lines")
        ->type_name("FILE")
        ->excludes(trace);
    trace_options_.add_to(*command_, trace_out);
    PluginLocator::add_option(*command_, plugin_);
}

// An empty list is reported differently for a script, which was read but held no commands, than
// for the command line, where nothing was given.
std::vector<RawCommand::Request> RawCommand::requests() const {
    std::vector<Request> list = script_.empty() ? requests_from_options() : requests_from_script();
    if (list.empty()) {
        if (!script_.empty()) throw ToolError::usage("the script " + script_ + " holds no commands");
        throw ToolError::usage("no command given: give CDB bytes, --cdb HEX or --script FILE");
    }
    return list;
}

// Each --data-out, --data-out-hex and --out belongs to the --cdb before it
// (or to the CDB bytes given as words).
std::vector<RawCommand::Request> RawCommand::requests_from_options() const {
    std::vector<Request> list;
    // CDB words, when given, become the only request before the loop. Data options then attach to
    // them, and any --cdb has already been refused.
    if (!cdb_words_.empty()) {
        if (!cdbs_.empty()) throw ToolError::usage("give the CDB either as bytes or with --cdb, not both");
        list.push_back(request("CDB", joined(cdb_words_)));
    }
    // Counts how many values of each option have been used so far. CLI11 keeps a repeated option's
    // values in one vector in order, and parse_order lists each occurrence, so the nth occurrence
    // takes the nth value. For "--cdb A --out x --cdb B --out y", the parse order is cdb, out,
    // cdb, out, and the second --out takes out_files_[1], y, for B.
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* option : command_->parse_order()) {
        const std::string name = option->get_name();
        if (option == cdb_option_) {
            // Named by position in the list; since CDB words and --cdb never mix, the first --cdb
            // is "--cdb 1".
            list.push_back(request("--cdb " + std::to_string(list.size() + 1), cdbs_[taken[option]++]));
            continue;
        }
        // Other options such as --id or --trace also appear in parse_order and are skipped.
        if (option != data_out_option_ && option != data_out_hex_option_ && option != out_option_) continue;
        // A data option with nothing before it: no CDB words and no --cdb yet.
        if (list.empty()) throw ToolError::usage(name + " comes after the --cdb it belongs to");
        Request& last = list.back();
        const std::size_t index = taken[option]++;
        // Each request takes one --out. --data-out and --data-out-hex share one slot, so either
        // may appear once and never both.
        const bool twice = option == out_option_ ? !last.data_in_file.empty()
                                                 : !last.data_out_file.empty() || last.data_out_hex;
        if (twice) refuse(last.origin, name + " given twice, or with the other data-out option");
        if (option == data_out_option_) last.data_out_file = data_out_files_[index];
        if (option == data_out_hex_option_) last.data_out_hex = data_out_hexes_[index];
        if (option == out_option_) last.data_in_file = out_files_[index];
    }
    return list;
}

// Each script line's number names its request in messages. Script data-out always comes from a
// file, never from hex.
std::vector<RawCommand::Request> RawCommand::requests_from_script() const {
    std::ifstream file;
    if (script_ != kStandardInput) {
        file.open(script_);
        if (!file) throw ToolError::failure("cannot read script " + script_ + ": " + std::strerror(errno));
    }
    // For "-", the unopened file stream goes unused and the commands are read from std::cin.
    std::istream& in = script_ == kStandardInput ? std::cin : file;
    std::vector<Request> list;
    for (const CommandScript::Line& line : CommandScript::read(in)) {
        Request& added = list.emplace_back(request("script line " + std::to_string(line.number), line.cdb_hex));
        added.data_out_file = line.data_out_file;
        added.data_in_file = line.data_in_file;
    }
    return list;
}

// Turns a request into a step. It parses the CDB, loads the data-out bytes from the file or the
// hex, and asks ScsiBus for the CDB's direction and length. A command that sends no data must be
// given none. One that sends data must be given some, no more than its length, and is padded with
// zeros up to that length.
RawSession::Step RawCommand::prepare(const Request& request) {
    RawSession::Step step;
    step.cdb = cdb_bytes(request.origin, request.cdb_hex);
    step.data_in_file = request.data_in_file;
    const bool given = !request.data_out_file.empty() || request.data_out_hex;
    // The file's bytes are loaded here, while preparing, so they are in the step before the
    // session exists.
    if (!request.data_out_file.empty()) step.data_out = BinaryFile::read(request.data_out_file);
    if (request.data_out_hex) {
        try {
            step.data_out = HexBytes::parse(*request.data_out_hex);
        } catch (const std::invalid_argument& error) {
            refuse(request.origin, std::string("--data-out-hex: ") + error.what());
        }
    }
    const ScsiTransfer transfer = ScsiBus::decode_transfer(step.cdb);
    const std::string name = ScsiTexts::operation(step.cdb.front());
    // Data-in commands count as length 0 here, since only data-out bytes are checked.
    const std::uint64_t length = transfer.direction == TransferDirection::OUT ? transfer.length : 0;
    if (length == 0) {
        if (given) refuse(request.origin, name + " takes no data-out bytes");
        return step;
    }
    const std::string wants = name + " sends " + std::to_string(length) + " data-out bytes";
    if (!given) refuse(request.origin, wants + "; give them with --data-out FILE, --data-out-hex HEX or '< FILE'");
    if (step.data_out.size() > length) {
        refuse(request.origin, wants + "; " + std::to_string(step.data_out.size()) + " given");
    }
    // Example: a command sending 512 bytes and given 3 hex bytes records data_out_given 3. It
    // keeps those 3 bytes first and gets 509 zero bytes after them.
    step.data_out_given = step.data_out.size();
    step.data_out.resize(length, 0);
    return step;
}

int RawCommand::run() const {
    std::vector<RawSession::Step> steps;
    // Every request is prepared before the session is made, so one bad CDB or data-out stops the
    // run with nothing sent to the disc.
    for (const Request& request : requests()) steps.push_back(prepare(request));
    RawSession::Options options;
    options.scsi_id = static_cast<std::uint8_t>(scsi_id_);
    options.stop_on_error = stop_on_error_;
    options.trace = trace_;
    options.trace_out = trace_out_;
    options.trace_selection = trace_options_.selection();
    const RawSession session(PluginLocator::locate(plugin_), image_, std::move(options));
    std::unique_ptr<RawReport> report;
    // --json picks the JSON report, which also records the image and the SCSI ID; otherwise the
    // text report is used.
    if (json_) {
        report = std::make_unique<RawJsonReport>(image_, static_cast<std::uint8_t>(scsi_id_));
    } else {
        report = std::make_unique<RawTextReport>();
    }
    // The session's boolean becomes the exit status: 0, or kNotGood (3) as the footer lists.
    return session.run(steps, *report) ? 0 : kNotGood;
}
