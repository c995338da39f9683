/*
 * Implements the demo subcommand: it attaches a disc image to the loaded module through a
 * DemoSession and sends a fixed series of SCSI commands through the adapter's registers, printing
 * each reply and what it means. The steps are test unit ready, inquiry, read capacity and mode
 * sense, then a write and read-back of one sector, then a read one past the end followed by
 * request sense, and finally the host's device list and status view. A user image is never
 * written: the disc works on a temporary image of the same geometry, and a built-in small image is
 * used when no image is given.
 */
#include "tools/commands/demo_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "host/extension_storage.h"
#include "host/extension_ui.h"
#include "host/extension_ui.pb.h"
#include "scsi/cdb_fields.h"
#include "scsi/scsi_values.h"
#include "image/hard_disk_image.h"
#include "tools/files/interrupt_flag.h"
#include "tools/files/output_file.h"
#include "tools/files/temporary_image.h"
#include "tools/host/demo_session.h"
#include "tools/host/plugin_locator.h"
#include "tools/text/hex_bytes.h"
#include "tools/text/hex_dump.h"
#include "tools/text/sense_decoder.h"
#include "tools/text/view_text.h"
#include "ui/scsi_hard_disc_ui.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// With the factor mode_sense applies, 16 cylinders by 4 heads gives 16 × 4 × 33 = 2112 sectors.
constexpr std::uint16_t kDemoCylinders = 16;
constexpr std::uint8_t kDemoHeads = 4;
// The largest LBA a six-byte CDB can carry: five bits in byte 1 plus sixteen in bytes 2 and 3, 21
// bits in all.
constexpr std::uint32_t kLargestLba21 = 0x1FFFFF;
constexpr std::size_t kInquiryLength = 36;
constexpr std::size_t kCapacityLength = 8;

// DSC (MODE SENSE) bytes holding the geometry.
constexpr std::size_t kCylindersByte = 13;
constexpr std::size_t kHeadsByte = 15;

// Puts the prefix before every line, including a last line without a newline; empty text gives an
// empty result.
std::string indented(const std::string& text, const std::string& prefix) {
    std::string result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        result += prefix + text.substr(start, stop - start);
        start = stop;
    }
    return result;
}

void show_bytes(const Bytes& bytes) { std::printf("%s", indented(HexDump::format(bytes), "     ").c_str()); }

// Quotes count bytes from the given offset with trailing spaces removed; an all-space field gives
// "" because npos + 1 wraps to 0. The caller must make sure from + count is within the data.
std::string ascii(const Bytes& bytes, std::size_t from, std::size_t count) {
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
    text.erase(text.find_last_not_of(' ') + 1);
    return "\"" + text + "\"";
}

// Byte 1 takes LBA bits 16 to 20 and bytes 2 and 3 the low 16 bits; LBA 0x12345 gives byte 1 =
// 0x01 and bytes 2 and 3 = 0x23 0x45. Higher bits are dropped.
Bytes six_byte_cdb(std::uint8_t opcode, std::uint32_t lba, std::uint8_t length) {
    Bytes cdb{opcode, static_cast<std::uint8_t>((lba >> 16) & 0x1F), 0, 0, length, 0};
    cdb::put_be16(cdb, 2, static_cast<std::uint16_t>(lba));
    return cdb;
}

// LBA in bytes 2 to 5 and a transfer length of one block in bytes 7 and 8, so any 32-bit LBA can
// be read.
Bytes read10_cdb(std::uint32_t lba) {
    Bytes cdb(10, 0);
    cdb[0] = scsi::opcode::kRead10;
    cdb::put_be32(cdb, 2, lba);
    cdb::put_be16(cdb, 7, 1);
    return cdb;
}

// Fills each byte with i × 7 + 1 kept to 8 bits (byte 40 holds 281 − 256 = 25), then puts a text
// naming the LBA at the start, so a read-back of the wrong sector shows.
Bytes demo_sector(std::uint32_t lba) {
    Bytes sector(scsi::kBlockSize);
    for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::string text = "scsi-disc demo: sector " + std::to_string(lba);
    std::copy(text.begin(), text.end(), sector.begin());
    return sector;
}

void inquiry(DemoSession& session) {
    const Bytes data = session.step("INQUIRY", six_byte_cdb(scsi::opcode::kInquiry, 0, kInquiryLength)).data_in;
    show_bytes(data);
    // A short reply is still dumped, but the fields are decoded only when all 36 bytes arrived.
    if (data.size() < kInquiryLength) return;
    DemoSession::explain("vendor " + ascii(data, 8, 8) + ", product " + ascii(data, 16, 16) +
                         ", revision " + ascii(data, 32, 4));
}

void read_capacity(DemoSession& session) {
    Bytes cdb(10, 0);
    cdb[0] = scsi::opcode::kReadCapacity;
    const Bytes data = session.step("READ CAPACITY", cdb).data_in;
    show_bytes(data);
    if (data.size() < kCapacityLength) return;
    DemoSession::explain("last LBA " + std::to_string(cdb::be32(data, 0)) + ", blocks of " +
                         std::to_string(cdb::be32(data, 4)) + " bytes");
}

// The disc's sector count from its own device parameters.
std::uint32_t mode_sense(DemoSession& session) {
    const Bytes data = session.step("MODE SENSE(6)", six_byte_cdb(scsi::opcode::kModeSense6, 0, 22)).data_in;
    show_bytes(data);
    // Returns 0 unless the reply reaches the heads byte; the caller takes 0 as a disc with no
    // sectors.
    if (data.size() <= kHeadsByte) return 0;
    const std::uint16_t cylinders = cdb::be16(data, kCylindersByte);
    const std::uint8_t heads = data[kHeadsByte];
    DemoSession::explain("device parameters: " + ScsiHardDiscUi::format_geometry(cylinders, heads));
    // The cylinder count is widened to 32 bits before multiplying, so a 65535-cylinder, 255-head
    // disc does not overflow.
    return std::uint32_t{cylinders} * heads * 33;
}

bool good(const RegisterCpu::Outcome& outcome) { return outcome.status == scsi::kStatusGood; }

// Writes a sector, reads it back and compares; true when the bytes came back
// (or the image refused the write, as a read-only one does).
bool write_and_read(DemoSession& session, std::uint32_t lba) {
    const std::string sector = " sector " + std::to_string(lba);
    const Bytes pattern = demo_sector(lba);
    // A status other than GOOD for the write counts as a refusal and ends the step as a pass
    // without reading back.
    if (!good(session.step("WRITE(6)" + sector, six_byte_cdb(scsi::opcode::kWrite6, lba, 1), pattern))) {
        DemoSession::explain("the disc refused the write (a read-only image does)");
        return true;
    }
    const Bytes back = session.step("READ(6)" + sector, six_byte_cdb(scsi::opcode::kRead6, lba, 1)).data_in;
    const bool same = back == pattern;
    DemoSession::explain(same ? "the 256 bytes came back as written" : "MISMATCH: the bytes read differ from those written");
    return same;
}

void read_past_end(DemoSession& session, std::uint32_t total) {
    // total is the first LBA past the disc; READ(10) is used because total can be beyond the 21
    // bits a six-byte CDB holds.
    session.step("READ(10) of sector " + std::to_string(total) + ", one past the last", read10_cdb(total));
    DemoSession::explain("as expected: the disc has no sector " + std::to_string(total) +
                         "; REQUEST SENSE tells why");
    // Asks for 18 sense bytes right after the failed read; SenseDecoder turns them into the text
    // printed.
    const Bytes sense = session.step("REQUEST SENSE", six_byte_cdb(scsi::opcode::kRequestSense, 0, 18)).data_in;
    std::printf("%s", indented(SenseDecoder(sense).describe(), "   ").c_str());
}

void show_host_view(DiscHost& host) {
    std::printf("\n== What the host lists and shows\n");
    PeripheralExtension& extension = host.extension();
    // Lists every storage device the extension reports, the same entries the host shows.
    for (const StorageDeviceInfo& device : extension.storage()->devices()) {
        std::printf("  device:        id \"%s\", label \"%s\", index %u, type %s\n", device.id.c_str(),
                    device.label.c_str(), device.index, device.type.c_str());
        std::printf("                 path %s\n                 indicator %s\n", device.path.c_str(),
                    device.indicator_id.c_str());
    }
    std::printf("  default label: %s\n  status panel:\n", extension.default_label().c_str());
    View view;
    extension.ui()->build_view(&view);
    std::printf("%s", indented(ViewText::render(view), "    ").c_str());
}

}  // namespace

DemoCommand::DemoCommand(CLI::App& parent)
    : ToolCommand(parent, "demo", "Tour the disc through the adapter's registers, with the bus trace") {
    command_->add_option("IMAGE", image_,
                         "Image whose geometry to tour; it is only read: the disc writes to a "
                         "temporary stand-in of the same geometry. Default: a small temporary image");
    // The option handle is kept so the trace-selection options can be tied to --trace-out.
    auto* trace_out = command_->add_option("--trace-out", trace_out_,
                         "Also write the whole bus trace, register accesses included, to FILE: .vcd a "
                         "waveform (GTKWave, PulseView), .jsonl JSON Lines, any other name text lines")
        ->type_name("FILE");
    trace_options_.add_to(*command_, trace_out);
    PluginLocator::add_option(*command_, plugin_);
}

int DemoCommand::run() const {
    const std::filesystem::path module = PluginLocator::locate(plugin_);
    // Up before the stand-in is made, so a signal ends the tour at its next
    // step and the stand-in and an unfinished capture go with it.
    const InterruptFlag interrupt;
    if (!image_.empty()) {
        // The DAT file and its DSC file; a --trace-out path naming either of them is refused.
        const std::vector<std::filesystem::path> image_files{image_, HardDiskImage::derive_dsc_filepath(image_)};
        if (!trace_out_.empty()) OutputFile::refuse_image_files(trace_out_, image_files);
        const TemporaryImage overlay = TemporaryImage::overlay_of(image_);
        std::printf("Image: %s, only read: the disc writes to a temporary stand-in with its geometry, %s\n",
                    image_.c_str(), overlay.dat_path().c_str());
        // Exit 1 only when the write-and-read check found different bytes.
        return tour(module, overlay.dat_path(), image_files) ? 0 : 1;
    }
    const DiscGeometry geometry = DiscGeometry::of(kDemoCylinders, kDemoHeads);
    const TemporaryImage image(geometry);
    std::printf("Demo image: %s (%s, %s), removed when the demo ends\n", image.dat_path().c_str(),
                ScsiHardDiscUi::format_geometry(geometry.cylinders(), geometry.heads()).c_str(),
                ScsiHardDiscUi::format_capacity(geometry.total_sectors()).c_str());
    // The temporary image lasts until run returns, after the tour has ended.
    return tour(module, image.dat_path(), {}) ? 0 : 1;
}

bool DemoCommand::tour(const std::filesystem::path& module, const std::filesystem::path& image,
                       const std::vector<std::filesystem::path>& image_files) const {
    DemoSession session(module, image.string(), trace_out_, image_files, trace_options_.selection());
    std::printf("Module: %s\nAttached %s at SCSI ID %u\n", module.c_str(), image.c_str(),
                session.host().scsi_id());
    // A six-byte all-zero CDB is TEST UNIT READY.
    session.step("TEST UNIT READY", Bytes(6, 0));
    inquiry(session);
    read_capacity(session);
    const std::uint32_t total = mode_sense(session);
    bool same = true;
    if (total == 0) {
        DemoSession::explain("the disc has no sectors: no write or read");
    } else {
        // Writes the last sector, or the highest one a six-byte CDB can address; 2112 sectors give
        // LBA 2111.
        same = write_and_read(session, std::min(total - 1, kLargestLba21));
    }
    // Runs even when total is 0, when it reads LBA 0.
    read_past_end(session, total);
    // The capture is finished before the host view is printed, so the trace covers only the SCSI
    // steps.
    session.finish_capture();
    show_host_view(session.host());
    if (!trace_out_.empty()) std::printf("\nBus trace written to %s\n", trace_out_.c_str());
    return same;
}
