#include "tools/text/sense_decoder.h"

#include <cstdio>

#include "scsi/cdb_fields.h"
#include "tools/text/hex_bytes.h"
#include "tools/text/scsi_texts.h"

namespace {

constexpr std::size_t kKeyByte = 2;
constexpr std::size_t kInformationByte = 3;
constexpr std::size_t kAscByte = 12;
constexpr std::size_t kAscqByte = 13;
constexpr std::uint8_t kKeyMask = 0x0F;
constexpr std::uint8_t kResponseCodeMask = 0x7F;
constexpr std::uint8_t kCurrentFixed = 0x70;
constexpr std::uint8_t kDeferredFixed = 0x71;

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

std::string SenseDecoder::describe() const {
    if (sense_.empty()) return "  (no sense data returned)\n";
    std::string text = "  Sense data:  " + HexBytes::format(sense_) + "\n";
    text += "  Response:    " + HexBytes::number(sense_[0]) + " " + response_text(sense_[0]) + "\n";
    text += "  Sense key:   " + HexBytes::number(key_) + " " + ScsiTexts::sense_key(key_) + "\n";
    text += "  ASC/ASCQ:    " + HexBytes::number(asc_) + "/" + HexBytes::number(ascq_) + " " + ScsiTexts::additional_sense(asc_, ascq_) + "\n";
    char information[48];
    std::snprintf(information, sizeof information, "%u (0x%08X)", information_, information_);
    return text + "  Information: " + information + "\n";
}
