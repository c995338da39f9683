#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

// A session of SCSI commands written one a line, as `scsi-disc raw --script`
// reads them:
//
//   # read sector 16, then ask why if it failed
//   28 00 00 00 00 10 00 00 01 00 > sector16.bin
//   0A 00 00 05 01 00 < sector5.bin
//   03 00 00 00 12 00
//
// A line holds the CDB in hex bytes, then optionally `< FILE` (the data-out
// bytes) and `> FILE` (where the data-in bytes go). `#` starts a comment;
// blank lines are skipped.
class CommandScript {
public:
    struct Line {
        std::size_t number = 0;
        std::string cdb_hex;
        std::string data_out_file;
        std::string data_in_file;
    };

    // Throws ToolError (exit 2) naming the first line that does not parse;
    // the hex itself is checked by the caller with the line's number.
    static std::vector<Line> read(std::istream& in);
};
