#pragma once

#include <string>

class DiscGeometry;

// The two lines that tell a user what disc a command made:
// "Geometry: 12 cyl x 10 heads x 33 spt" and "Capacity: 1 MB (3960 sectors)".
class GeometryLines {
public:
    static std::string of(const DiscGeometry& geometry);
};
