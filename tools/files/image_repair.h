#pragma once

#include <filesystem>
#include <string>
#include <vector>

class ImageCheck;

// Makes an image consistent where that loses no byte the disc can reach: a
// DSC file for a missing or short one, holding the geometry the disc uses
// now, and zeros to pad a short DAT file, both in one ImageChange. It never
// cuts a file, and never changes a read-only image.
class ImageRepair {
public:
    // Finishes a change that was cut short and removes what one left behind,
    // before anything else is looked at; one line per step.
    static std::vector<std::string> finish_unfinished(const std::filesystem::path& dat_path);
    // Returns one line per change made. Throws ToolError when the change fails
    // or is interrupted; the image is then as it was.
    static std::vector<std::string> run(const ImageCheck& check);
};
