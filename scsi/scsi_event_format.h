#pragma once

#include <cstdint>
#include <string>

#include "scsi/scsi_event.h"

// One readable line per trace event, without a line break. The kind word
// comes first, padded so the details of a log line up:
//   COMMAND  id=0 READ(6) lba=16 blocks=1 cdb=08 00 00 10 01 00
std::string format_scsi_event(const ScsiEvent& event);

// A byte as two upper-case hexadecimal digits, as the trace writes opcodes.
std::string hex_byte_text(std::uint8_t value);
