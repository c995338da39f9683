#pragma once

#include <string>
#include <vector>

class ImageCheck;

// Makes an image consistent where that loses no byte the disc can reach: a
// DSC file for a missing or short one, holding the geometry the disc uses
// now, and zeros to pad a short DAT file. It never cuts a file, and never
// changes a read-only image.
class ImageRepair {
public:
    // Returns one line per change made. Throws ToolError when a change fails
    // or is interrupted; the DAT file is then back to its old length.
    static std::vector<std::string> run(const ImageCheck& check);
};
