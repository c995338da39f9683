/*
 * Turns SCSI code bytes into the standard words. Sense keys, ASC/ASCQ pairs and opcode names come
 * from sg3_utils lookups that fill a fixed buffer. Status bytes and the disc's own commands take
 * ScsiBus's names, and a message byte is named by one comparison.
 */
#include "tools/text/scsi_texts.h"

#include <scsi/sg_lib.h>

#include <array>
#include <string_view>

#include "scsi/scsi_bus.h"
#include "scsi/scsi_values.h"

namespace {

// Buffer size passed to each library lookup as its limit.
constexpr int kTextSize = 128;
constexpr int kDirectAccessDevice = 0;
// The library puts this before every ASC/ASCQ meaning it knows.
constexpr std::string_view kAdditionalSensePrefix = "Additional sense: ";

constexpr std::array kDiscOwnCommands{scsi::opcode::kTranslate, scsi::opcode::kReadFCode,
                                      scsi::opcode::kWriteFCode};

// Runs a lookup into a zeroed buffer and copies out the text up to its first NUL, so a lookup that
// writes nothing gives an empty string.
template <typename Lookup>
std::string text_of(Lookup lookup) {
    std::array<char, kTextSize> text{};
    lookup(kTextSize, text.data());
    return text.data();
}

}  // namespace

std::string ScsiTexts::sense_key(std::uint8_t key) {
    return text_of([key](int size, char* text) { sg_get_sense_key_str(key, size, text); });
}

std::string ScsiTexts::additional_sense(std::uint8_t asc, std::uint8_t ascq) {
    std::string text = text_of([asc, ascq](int size, char* out) { sg_get_asc_ascq_str(asc, ascq, size, out); });
    if (text.starts_with(kAdditionalSensePrefix)) text.erase(0, kAdditionalSensePrefix.size());
    return text;
}

std::string ScsiTexts::operation(std::uint8_t opcode) {
    for (const std::uint8_t own : kDiscOwnCommands) {
        if (opcode == own) return ScsiBus::command_name(opcode);
    }
    return text_of([opcode](int size, char* text) { sg_get_opcode_name(opcode, kDirectAccessDevice, size, text); });
}

std::string ScsiTexts::status(std::uint8_t status) { return std::string(ScsiBus::status_name(status)); }

std::string ScsiTexts::message(std::uint8_t message) {
    return message == scsi::kMessageCommandComplete ? "COMMAND COMPLETE" : "UNKNOWN";
}
