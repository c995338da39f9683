#pragma once

#include <string>

class View;

// A status panel's view tree as indented text, one control to a line: its
// id, what it holds (group, label or indicator, with text and state), and its
// detail text when set.
class ViewText {
public:
    static std::string render(const View& view);
};
