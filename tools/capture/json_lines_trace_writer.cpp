/*
 * Turns the bus's events into JSON Lines, collecting the text in lines_ and handing it to the
 * stream in large pieces. Every event passes through take(). Register accesses feed gather(),
 * which adds the hex of each data-register byte of the phase under way. data_transfer events open
 * or close that phase in start_or_end(). A DATA IN end that comes before its last byte is held
 * with the events after it, and release_held() writes them once the byte is in or once too many
 * wait. Only selected events become lines, and finish() releases what is held before the end line.
 */
#include "tools/capture/json_lines_trace_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

// Only accesses at this offset carry the bytes of a data phase.
constexpr std::uint8_t kDataRegister = 0;
// The events that may follow the end of a DATA IN phase before the access
// that read its last byte: the phase change and the status. More than that
// means the accesses are not traced, and the held events go out without it.
constexpr std::size_t kMostHeld = 3;

// Indexed by a nibble in gather(), so the hex is upper case.
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// lines_ goes to the stream once it reaches this size, so each write call carries many lines.
constexpr std::size_t kWriteSize = 64 * 1024;

// The JSON text of a string; names of the bus need no escapes and are quoted
// as they are.
void append_string(std::string& line, std::string_view text) {
    // Printable ASCII other than quote and backslash needs no JSON escape; anything else goes
    // through the library's dump, which escapes it.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
        line += '"';
        line += text;
        line += '"';
    } else {
        line += Json(std::string(text)).dump();
    }
}

void append_field(std::string& line, std::string_view key, std::string_view text) {
    line += ",\"";
    line += key;
    line += "\":";
    append_string(line, text);
}

void append_number(std::string& line, std::uint64_t number) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    line.append(digits.data(), end);
}

void append_field(std::string& line, std::string_view key, std::uint64_t number) {
    line += ",\"";
    line += key;
    line += "\":";
    append_number(line, number);
}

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

// Register accesses are most of a capture: their lines are put together by
// hand, in the same form as the others.
void append_register_access(std::string& line, std::uint64_t sequence, const ScsiRegisterAccessEvent& event) {
    // The keys follow the order add_fields inserts them into the ordered_json object, seq first,
    // so both paths give lines of one shape; a change to one must be made to the other.
    line += "{\"seq\":";
    append_number(line, sequence);
    line += ",\"kind\":\"register_access\"";
    append_field(line, "direction", event.direction);
    append_field(line, "offset", event.offset);
    append_field(line, "register_name", event.register_name);
    append_field(line, "value", event.value);
    append_field(line, "phase", event.phase);
    line += "}\n";
}

bool is_data_register_access(const ScsiRegisterAccessEvent& access, std::string_view phase_direction) {
    const bool read = access.direction == "READ";
    // A DATA IN phase takes its bytes from reads; any other direction takes them from writes.
    return access.offset == kDataRegister && (phase_direction == "IN" ? read : !read);
}

}  // namespace

void JsonLinesTraceWriter::write(const ScsiEvent& event) { take(sequence_++, event); }

void JsonLinesTraceWriter::take(std::uint64_t sequence, const ScsiEvent& event) {
    // Accesses are never held: each is written at once, after the held events it releases, so the
    // lines stay in sequence order.
    if (const auto* access = std::get_if<ScsiRegisterAccessEvent>(&event)) {
        gather(*access);
        // The read of the last DATA IN byte makes gathered_ equal length_, so the held end can now
        // carry its data and goes out first.
        if (!held_.empty() && phase_bytes_complete()) release_held();
        if (selection_.includes(event)) write_line(sequence, event, false);
        return;
    }
    // While something is held, each later event joins it to keep the order; a third event after
    // the held end (four entries) shows the byte is not coming, and all are released, the end
    // without data.
    if (!held_.empty()) {
        held_.emplace_back(sequence, event);
        if (held_.size() > kMostHeld) release_held();
        return;
    }
    if (const auto* transfer = std::get_if<ScsiDataTransferEvent>(&event)) {
        start_or_end(*transfer, sequence);
        return;
    }
    if (selection_.includes(event)) write_line(sequence, event, false);
}

void JsonLinesTraceWriter::gather(const ScsiRegisterAccessEvent& access) {
    // Bytes count only while a phase is under way and only up to its length; further data-register
    // accesses add nothing.
    if (direction_.empty() || gathered_ >= length_ || !is_data_register_access(access, direction_)) return;
    // High nibble first: a byte 0x3C adds "3C".
    data_hex_ += kHexDigits[access.value >> 4];
    data_hex_ += kHexDigits[access.value & 0x0F];
    ++gathered_;
}

void JsonLinesTraceWriter::start_or_end(const ScsiDataTransferEvent& transfer, std::uint64_t sequence) {
    // An incomplete data_transfer opens a phase: the count and hex restart, and its line goes out
    // without data.
    if (!transfer.complete) {
        direction_ = transfer.direction;
        length_ = transfer.length;
        gathered_ = 0;
        data_hex_.clear();
        data_hex_.reserve(2 * length_);
        if (selection_.includes(ScsiEvent(transfer))) write_line(sequence, transfer, false);
        return;
    }
    // Held only when held_ is empty, so the first held entry is always this end.
    if (direction_ == "IN" && !phase_bytes_complete()) {
        held_.emplace_back(sequence, transfer);
        return;
    }
    // write_line adds data only when every byte was gathered, so a phase short of bytes gets no
    // data field.
    if (selection_.includes(ScsiEvent(transfer))) write_line(sequence, transfer, true);
    direction_.clear();
}

bool JsonLinesTraceWriter::phase_bytes_complete() const { return gathered_ == length_; }

void JsonLinesTraceWriter::release_held() {
    // held_ is emptied first, so re-fed events that are held again go into a fresh list, not the
    // one being walked.
    std::vector<std::pair<std::uint64_t, ScsiEvent>> held;
    held.swap(held_);
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto& [sequence, event] = held[i];
        // The held end is written with data if the bytes are complete by now, and the phase closes
        // even when they are not.
        if (i == 0) {
            if (selection_.includes(event)) write_line(sequence, event, true);
            direction_.clear();
        } else {
            // The rest go back through take(), so a data_transfer among them is handled as if it
            // came now.
            take(sequence, event);
        }
    }
}

// Lines are gathered and handed to the stream in large pieces.
void JsonLinesTraceWriter::write_line(std::uint64_t sequence, const ScsiEvent& event, bool with_data) {
    if (const auto* access = std::get_if<ScsiRegisterAccessEvent>(&event)) {
        append_register_access(lines_, sequence, *access);
    } else {
        Json line;
        line["seq"] = sequence;
        std::visit([&line](const auto& alternative) { add_fields(line, alternative); }, event);
        // Only the closing data_transfer asks for data, and only a full set of bytes is attached.
        if (with_data && phase_bytes_complete()) line["data"] = data_hex_;
        lines_ += line.dump();
        lines_ += '\n';
    }
    if (lines_.size() >= kWriteSize) write_lines();
}

void JsonLinesTraceWriter::write_lines() {
    out_.write(lines_.data(), static_cast<std::streamsize>(lines_.size()));
    lines_.clear();
}

void JsonLinesTraceWriter::finish(std::uint64_t events, std::uint64_t dropped) {
    // Held events go out before the end line, the transfer without data if its last byte never
    // came.
    if (!held_.empty()) release_held();
    write_lines();
    Json line;
    // sequence_ is one past the last event's number, so the end line continues the count.
    line["seq"] = sequence_;
    line["kind"] = "end";
    line["events"] = events;
    line["dropped"] = dropped;
    out_ << line.dump() << '\n';
}
