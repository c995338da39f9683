/*
 * Checks the one-line text form of each SCSI trace event: format_scsi_event pads each kind's tag
 * to a nine-character column and writes the event's fields after it. hex_byte_text gives a byte as
 * two upper-case hex digits, the form the cdb lists show.
 */
#include "scsi/scsi_event_format.h"

#include <gtest/gtest.h>

namespace {

TEST(ScsiEventFormat, OneAlignedLinePerEvent) {
    // The READ(6) row prints lba and blocks while the READ F-CODE row, with zeros there, leaves
    // them out; a failed selection with id 0xFF prints no id, and register reads pad READ to the
    // width of WRITE.
    const std::pair<ScsiEvent, const char*> cases[] = {
        {ScsiPhaseChangeEvent{"SELECTION", "COMMAND"}, "PHASE    SELECTION -> COMMAND"},
        {ScsiSelectionEvent{3, true}, "SELECT   id=3 selected"},
        {ScsiSelectionEvent{0xFF, false}, "SELECT   no target answered"},
        {ScsiCommandEvent{0, 0x08, "READ(6)", {0x08, 0x00, 0x00, 0x10, 0x01, 0x00}, 16, 1},
         "COMMAND  id=0 READ(6) lba=16 blocks=1 cdb=08 00 00 10 01 00"},
        {ScsiCommandEvent{2, 0xC8, "READ F-CODE", {0xC8, 0x0A, 0xFF, 0, 0, 0}, 0, 0},
         "COMMAND  id=2 READ F-CODE cdb=C8 0A FF 00 00 00"},
        {ScsiCommandEvent{0, 0, "TEST UNIT READY", {}, 0, 0}, "COMMAND  id=0 TEST UNIT READY cdb="},
        {ScsiDataTransferEvent{"IN", 256, 0, false}, "DATA     IN 0/256 bytes"},
        {ScsiDataTransferEvent{"OUT", 512, 512, true}, "DATA     OUT 512/512 bytes complete"},
        {ScsiStatusEvent{0, 0x02, "CHECK CONDITION", 0x00},
         "STATUS   id=0 CHECK CONDITION status=0x02 message=0x00"},
        {ScsiRegisterAccessEvent{"WRITE", 0, "DATA", 0x01, "BUS_FREE"},
         "REGISTER WRITE DATA(0) 0x01 phase=BUS_FREE"},
        {ScsiRegisterAccessEvent{"READ", 7, "?", 0xFF, "COMMAND"},
         "REGISTER READ  ?(7) 0xFF phase=COMMAND"},
    };
    for (const auto& [event, line] : cases) {
        EXPECT_EQ(format_scsi_event(event), line);
    }
}

TEST(ScsiEventFormat, HexByteIsTwoUpperCaseDigits) {
    EXPECT_EQ(hex_byte_text(0x00), "00");
    EXPECT_EQ(hex_byte_text(0x0A), "0A");
    EXPECT_EQ(hex_byte_text(0xBF), "BF");
}

}  // namespace
