#pragma once

#include <filesystem>
#include <functional>

class ImageChange;

// A tool job that changes one image, through ImageChange: the signals that
// end a job are noted before anything is written, and every failure comes
// back as a ToolError whose message says truthfully what the image holds.
class ImageJob {
public:
    // Describes the change on `change` (the new DAT file it stages, how its
    // DAT file grows or is cut, its new DSC bytes), then makes it. Throws
    // ToolError: the job's own exit status, or 128 + a signal's number, with
    // "; IMAGE is unchanged" (or, for a new image, that nothing is left),
    // or exit 1 saying that the change is on record for check --repair.
    static void run(const std::filesystem::path& dat_path, const std::function<void(ImageChange&)>& describe);
};
