#include "tools/text/sense_decoder.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "scsi/cdb_fields.h"
#include "scsi/scsi_values.h"
#include "tools/text/hex_bytes.h"

namespace {

constexpr std::size_t kKeyByte = 2;
constexpr std::size_t kInformationByte = 3;
constexpr std::size_t kAscByte = 12;
constexpr std::size_t kAscqByte = 13;
constexpr std::uint8_t kKeyMask = 0x0F;
constexpr std::uint8_t kResponseCodeMask = 0x7F;
constexpr std::uint8_t kCurrentFixed = 0x70;
constexpr std::uint8_t kDeferredFixed = 0x71;

constexpr std::array<std::string_view, 16> kKeyNames{
    "NO SENSE",       "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR",
    "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION",  "DATA PROTECT",
    "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",    "ABORTED COMMAND",
    "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",      "RESERVED",
};

struct CodeMeaning {
    std::uint8_t asc;
    std::uint8_t ascq;
    std::string_view text;
};

// The additional sense codes the hard disc records.
constexpr std::array kCodeMeanings{
    CodeMeaning{scsi::kAscNone, 0x00, "no additional sense information"},
    CodeMeaning{scsi::kAscWriteFault, 0x00, "peripheral device write fault"},
    CodeMeaning{scsi::kAscUnrecoveredReadError, 0x00, "unrecovered read error"},
    CodeMeaning{scsi::kAscParameterListLengthError, 0x00, "parameter list length error"},
    CodeMeaning{scsi::kAscInvalidOpcode, 0x00, "invalid command operation code"},
    CodeMeaning{scsi::kAscLbaOutOfRange, 0x00, "logical block address out of range"},
    CodeMeaning{scsi::kAscWriteProtected, 0x00, "write protected"},
    CodeMeaning{scsi::kAscMediumFormatCorrupted, 0x00, "medium format corrupted"},
    CodeMeaning{scsi::kAscMediumFormatCorrupted, scsi::kAscqFormatCommandFailed,
                "format command failed"},
};

std::string response_text(std::uint8_t code) {
    switch (code & kResponseCodeMask) {
        case kCurrentFixed: return "current error, fixed format";
        case kDeferredFixed: return "deferred error, fixed format";
        default: return "not fixed-format sense data";
    }
}

}  // namespace

SenseDecoder::SenseDecoder(std::span<const std::uint8_t> sense)
    : sense_(sense.begin(), sense.end()) {
    if (sense_.size() > kKeyByte) key_ = sense_[kKeyByte] & kKeyMask;
    if (sense_.size() >= kInformationByte + 4) information_ = cdb::be32(sense_, kInformationByte);
    if (sense_.size() > kAscByte) asc_ = sense_[kAscByte];
    if (sense_.size() > kAscqByte) ascq_ = sense_[kAscqByte];
}

std::string SenseDecoder::key_name(std::uint8_t key) {
    return std::string(kKeyNames[key & kKeyMask]);
}

std::string SenseDecoder::code_meaning(std::uint8_t asc, std::uint8_t ascq) {
    for (const CodeMeaning& meaning : kCodeMeanings) {
        if (meaning.asc == asc && meaning.ascq == ascq) return std::string(meaning.text);
    }
    return "unknown to this tool";
}

std::string SenseDecoder::describe() const {
    if (sense_.empty()) return "  (no sense data returned)\n";
    std::string text = "  Sense data:  " + HexBytes::format(sense_) + "\n";
    text += "  Response:    " + HexBytes::number(sense_[0]) + " " + response_text(sense_[0]) + "\n";
    text += "  Sense key:   " + HexBytes::number(key_) + " " + key_name(key_) + "\n";
    text += "  ASC/ASCQ:    " + HexBytes::number(asc_) + "/" + HexBytes::number(ascq_) + " " + code_meaning(asc_, ascq_) + "\n";
    char information[48];
    std::snprintf(information, sizeof information, "%u (0x%08X)", information_, information_);
    return text + "  Information: " + information + "\n";
}
