/*
 * Decodes a sense record once, in the constructor, into optional fields, which describe and json
 * then only read. The constructor copies the bytes and works out how many belong to the record by
 * its additional sense length. It picks byte places by response code and leaves each field empty
 * when its byte lies outside that length. missing_text explains an empty field by comparing that
 * length with the number of bytes that came.
 */
#include "tools/text/sense_decoder.h"

#include <algorithm>
#include <cstdio>

#include "scsi/cdb_fields.h"
#include "tools/text/hex_bytes.h"
#include "tools/text/scsi_texts.h"

namespace {

using Json = nlohmann::ordered_json;

// Byte places in a fixed-format record.
constexpr std::size_t kFixedKeyByte = 2;
constexpr std::size_t kInformationByte = 3;
constexpr std::size_t kInformationEnd = 7;
constexpr std::size_t kAdditionalLengthByte = 7;
constexpr std::size_t kHeaderLength = 8;
constexpr std::size_t kFixedAscByte = 12;
constexpr std::size_t kFixedAscqByte = 13;
// And in a descriptor-format one.
constexpr std::size_t kDescriptorKeyByte = 1;
constexpr std::size_t kDescriptorAscByte = 2;
constexpr std::size_t kDescriptorAscqByte = 3;

constexpr std::uint8_t kValidBit = 0x80;
constexpr std::uint8_t kKeyMask = 0x0F;
constexpr std::uint8_t kResponseCodeMask = 0x7F;
constexpr std::uint8_t kCurrentFixed = 0x70;
constexpr std::uint8_t kDeferredFixed = 0x71;
constexpr std::uint8_t kCurrentDescriptor = 0x72;
constexpr std::uint8_t kDeferredDescriptor = 0x73;

// Checks against the record's length, not the vector's size; e.g. with a length of 12, byte 12
// (the ASC) gives nullopt even if more bytes came.
std::optional<std::uint8_t> byte_at(const std::vector<std::uint8_t>& bytes, std::size_t length, std::size_t at) {
    if (at >= length) return std::nullopt;
    return bytes[at];
}

template <typename Value>
Json or_null(const std::optional<Value>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

SenseDecoder::SenseDecoder(std::span<const std::uint8_t> sense) : sense_(sense.begin(), sense.end()) {
    // An empty record keeps length 0 and format kNone, so every field stays missing.
    record_length_ = sense_.size();
    if (sense_.empty()) return;
    // Byte 7 counts the bytes after the 8-byte header. E.g. 18 bytes came with byte 7 = 0x04: the
    // record is 8 + 4 = 12 bytes, so the ASC at byte 12 is missing. With fewer than 8 bytes the
    // length stays as returned.
    if (sense_.size() >= kHeaderLength) {
        record_length_ = std::min(record_length_, kHeaderLength + sense_[kAdditionalLengthByte]);
    }
    // Bit 7 of byte 0 is the VALID bit, so it is masked off before the code is compared.
    const std::uint8_t code = sense_[0] & kResponseCodeMask;
    deferred_ = code == kDeferredFixed || code == kDeferredDescriptor;
    std::size_t key_byte = kFixedKeyByte;
    std::size_t asc_byte = kFixedAscByte;
    std::size_t ascq_byte = kFixedAscqByte;
    if (code == kCurrentFixed || code == kDeferredFixed) {
        format_ = Format::kFixed;
        information_valid_ = (sense_[0] & kValidBit) != 0;
        // be32 reads bytes 3 to 6, so at least 7 bytes must belong to the record; VALID is still
        // taken from byte 0 when this field is missing.
        if (record_length_ >= kInformationEnd) information_ = cdb::be32(sense_, kInformationByte);
    } else if (code == kCurrentDescriptor || code == kDeferredDescriptor) {
        format_ = Format::kDescriptor;
        key_byte = kDescriptorKeyByte;
        asc_byte = kDescriptorAscByte;
        ascq_byte = kDescriptorAscqByte;
    } else {
        // Unknown response codes leave key, ASC, ASCQ and information missing, and describe stops
        // after the response line for them.
        format_ = Format::kOther;
        return;
    }
    // Only the low four bits are the key; the bits above them are masked off.
    if (const auto key = byte_at(sense_, record_length_, key_byte)) key_ = *key & kKeyMask;
    asc_ = byte_at(sense_, record_length_, asc_byte);
    ascq_ = byte_at(sense_, record_length_, ascq_byte);
}

std::string SenseDecoder::format_text() const {
    switch (format_) {
        case Format::kFixed: return deferred_ ? "deferred error, fixed format" : "current error, fixed format";
        case Format::kDescriptor:
            return deferred_ ? "deferred error, descriptor format" : "current error, descriptor format";
        case Format::kNone:
        case Format::kOther: break;
    }
    return "not sense data of a known format; its fields are not decoded";
}

// Why a field is missing: too few bytes came, or the additional sense
// length ends the record before it.
std::string SenseDecoder::missing_text() const {
    // A record length below the returned count can only come from byte 7, which then exists; e.g.
    // 18 bytes with byte 7 = 0x04 give "ends it after byte 11".
    if (record_length_ < sense_.size()) {
        return "not in the record (its additional sense length, " +
               HexBytes::number(sense_[kAdditionalLengthByte]) + ", ends it after byte " +
               std::to_string(record_length_ - 1) + ")";
    }
    return "not returned (only " + std::to_string(sense_.size()) + (sense_.size() == 1 ? " byte" : " bytes") +
           " came)";
}

// The ASCQ is looked up as 0x00 when only the ASC came, as sg_decode_sense
// does; the text says so.
std::string SenseDecoder::asc_text() const {
    if (!asc_) return missing_text();
    const std::string meaning = ScsiTexts::additional_sense(*asc_, ascq_.value_or(0));
    // With only the ASC present, the qualifier shows as "--" and the text says why it is missing.
    if (!ascq_) return HexBytes::number(*asc_) + "/-- " + meaning + " (ASCQ " + missing_text() + "; taken as 0x00)";
    return HexBytes::number(*asc_) + "/" + HexBytes::number(*ascq_) + " " + meaning;
}

std::string SenseDecoder::information_text() const {
    if (!information_) return missing_text();
    // The longest result, a ten-digit number with the longer VALID text, is 55 characters and fits
    // the 64-byte buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%u (0x%08X), %s", *information_, *information_,
                  information_valid_ ? "marked valid" : "not marked valid (VALID bit 0)");
    return text;
}

std::string SenseDecoder::describe() const {
    if (sense_.empty()) return "  (no sense data returned)\n";
    std::string text = "  Sense data:  " + HexBytes::format(sense_) + "\n";
    text += "  Response:    " + HexBytes::number(sense_[0]) + " " + format_text() + "\n";
    if (format_ == Format::kOther) return text;
    text += "  Sense key:   " + (key_ ? HexBytes::number(*key_) + " " + ScsiTexts::sense_key(*key_) : missing_text()) +
            "\n";
    text += "  ASC/ASCQ:    " + asc_text() + "\n";
    if (format_ == Format::kFixed) text += "  Information: " + information_text() + "\n";
    return text;
}

Json SenseDecoder::json() const {
    // Indexed by the Format enum's order: kNone maps to nullptr and becomes JSON null, so this
    // array must follow any change to that enum.
    static constexpr const char* kFormats[] = {nullptr, "fixed", "descriptor", "other"};
    Json json{{"hex", HexBytes::format(sense_)}, {"length", sense_.size()}, {"record_length", record_length_}};
    json["response_code"] = sense_.empty() ? Json(nullptr) : Json(sense_[0] & kResponseCodeMask);
    const char* format = kFormats[static_cast<std::size_t>(format_)];
    json["format"] = format != nullptr ? Json(format) : Json(nullptr);
    json["deferred"] = deferred_;
    json["sense_key"] = or_null(key_);
    json["sense_key_name"] = key_ ? Json(ScsiTexts::sense_key(*key_)) : Json(nullptr);
    json["asc"] = or_null(asc_);
    json["ascq"] = or_null(ascq_);
    // A missing ASCQ is looked up as 0x00, as in asc_text, while "ascq" itself stays null.
    json["additional_sense"] = asc_ ? Json(ScsiTexts::additional_sense(*asc_, ascq_.value_or(0))) : Json(nullptr);
    json["information"] = or_null(information_);
    json["information_valid"] = information_valid_;
    return json;
}
