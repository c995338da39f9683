/*
 * Stages a DAT+DSC pair: the constructor makes the staged DAT file that the caller fills through
 * dat(), and commit writes the DSC beside it through the image, then renames both into place.
 */
#include "tools/files/staged_image.h"

#include <exception>

#include "image/hard_disk_image.h"
#include "tools/files/disc_geometry.h"
#include "tools/files/dsc_bytes.h"
#include "tools/tool_error.h"

StagedImage::StagedImage(const NewImagePaths& paths) : paths_(paths), dat_(paths.dat_path()) {}

void StagedImage::commit(const DiscGeometry& geometry) {
    const std::filesystem::path staged_dsc = HardDiskImage::derive_dsc_filepath(dat_.staged_path());
    // Adopting the staged DSC here means it is removed again if anything below throws before its
    // commit.
    StagedFile dsc(staged_dsc, paths_.dsc_path());
    try {
        const auto image = HardDiskImage::open(dat_.staged_path());
        if (!image->set_device_parameters(DscBytes::for_new_disc(*image, geometry))) {
            throw ToolError::failure("cannot write the DSC file " + staged_dsc.string());
        }
    } catch (const ToolError&) {
        // A ToolError passes through unchanged, and any other exception from the image becomes a
        // ToolError with the same message.
        throw;
    } catch (const std::exception& error) {
        throw ToolError::failure(error.what());
    }
    dsc.commit();
    dat_.commit();
}
