#pragma once

#include <string>

class DiscSource;

// The SHA-256 of a disc's bytes (every sector of an image's geometry, or a
// flat file's bytes), in lower-case hex as sha256sum prints it. Long reads
// show a progress bar on a terminal and stop at the signals that end a job.
class DiscChecksum {
public:
    static constexpr const char* kAlgorithm = "sha256";

    // Throws ToolError naming the file when it cannot be read, or with
    // 128 + the signal's number when interrupted.
    static std::string of(const DiscSource& disc);
};
