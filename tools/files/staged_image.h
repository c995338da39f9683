#pragma once

#include <filesystem>

#include "tools/files/new_image_paths.h"
#include "tools/files/staged_file.h"

class DiscGeometry;
class OpenFile;

// A new DAT+DSC pair built under temporary names beside the final ones and
// renamed into place only when whole: a failure or an interrupt leaves any
// image that was there before as it was, and nothing new behind.
class StagedImage {
public:
    explicit StagedImage(const NewImagePaths& paths);

    // The staged DAT file, empty, open for writing.
    const OpenFile& dat() const { return dat_.file(); }

    // Writes the staged DSC file for `geometry` through the image itself,
    // then renames the DSC file and the DAT file into place.
    void commit(const DiscGeometry& geometry);

private:
    NewImagePaths paths_;
    StagedFile dat_;
};
