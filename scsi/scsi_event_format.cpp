/*
 * Turns each kind of trace event into one line of text. format_scsi_event dispatches through
 * std::visit to the format overload for the event's kind. Each overload starts with the kind word,
 * padded by line(), and then appends that event's fields.
 */
#include "scsi/scsi_event_format.h"

#include <algorithm>
#include <string_view>

namespace {

// Wide enough for the longest kind word, "REGISTER", and one space.
constexpr std::size_t kKindWidth = 9;
// A SELECT event with this target prints as a failure even if success is set.
constexpr std::uint8_t kNoTarget = 0xFF;

std::string line(std::string_view kind) {
    std::string text(kind);
    // "PHASE" (5 characters) is padded to 9, while a kind word of 9 or more characters still gets
    // one trailing space.
    text.resize(std::max(kKindWidth, kind.size() + 1), ' ');
    return text;
}

// Target ids are printed in decimal, unlike the hexadecimal bytes.
std::string id_text(std::uint8_t id) { return "id=" + std::to_string(id); }

std::string format(const ScsiPhaseChangeEvent& event) {
    return line("PHASE") + event.from + " -> " + event.to;
}

std::string format(const ScsiSelectionEvent& event) {
    if (!event.success || event.target_id == kNoTarget) {
        return line("SELECT") + "no target answered";
    }
    return line("SELECT") + id_text(event.target_id) + " selected";
}

std::string format(const ScsiCommandEvent& event) {
    std::string text = line("COMMAND") + id_text(event.target_id) + ' ' + event.name;
    // Both values zero means block_range found no range, so the fields are left out; a READ(10) of
    // zero blocks at LBA 0 prints the same way.
    if (event.lba != 0 || event.blocks != 0) {
        text += " lba=" + std::to_string(event.lba) + " blocks=" + std::to_string(event.blocks);
    }
    text += " cdb=";
    for (std::size_t i = 0; i < event.cdb.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += hex_byte_text(event.cdb[i]);
    }
    return text;
}

std::string format(const ScsiDataTransferEvent& event) {
    std::string text = line("DATA") + event.direction + ' ' + std::to_string(event.transferred) +
                       '/' + std::to_string(event.length) + " bytes";
    return event.complete ? text + " complete" : text;
}

std::string format(const ScsiStatusEvent& event) {
    return line("STATUS") + id_text(event.target_id) + ' ' + event.name + " status=0x" +
           hex_byte_text(event.status) + " message=0x" + hex_byte_text(event.message);
}

std::string format(const ScsiRegisterAccessEvent& event) {
    // "READ " lines up with "WRITE".
    std::string direction = event.direction;
    // "READ" becomes "READ " so that it lines up with "WRITE"; longer text is kept as it is.
    direction.resize(std::max<std::size_t>(direction.size(), 5), ' ');
    return line("REGISTER") + direction + ' ' + event.register_name + '(' +
           std::to_string(event.offset) + ") 0x" + hex_byte_text(event.value) + " phase=" +
           event.phase;
}

}  // namespace

std::string hex_byte_text(std::uint8_t value) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    // For example, 0x3C gives digits 3 and 12, so the result is "3C".
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::string format_scsi_event(const ScsiEvent& event) {
    return std::visit([](const auto& alternative) { return format(alternative); }, event);
}
