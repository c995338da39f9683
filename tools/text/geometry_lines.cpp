/*
 * Builds the two lines from the disc's geometry, using the UI's own wording for geometry and
 * capacity, with each line ending in a newline.
 */
#include "tools/text/geometry_lines.h"

#include "tools/files/disc_geometry.h"
#include "ui/scsi_hard_disc_ui.h"

std::string GeometryLines::of(const DiscGeometry& geometry) {
    return "Geometry: " + ScsiHardDiscUi::format_geometry(geometry.cylinders(), geometry.heads()) +
           "\nCapacity: " + ScsiHardDiscUi::format_capacity(geometry.total_sectors()) + " (" +
           std::to_string(geometry.total_sectors()) + " sectors)\n";
}
