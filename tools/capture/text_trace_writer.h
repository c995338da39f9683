#pragma once

#include <ostream>

#include "tools/capture/trace_writer.h"

// The trace's own readable lines, one an event, as `--trace` prints them.
class TextTraceWriter : public TraceWriter {
public:
    explicit TextTraceWriter(std::ostream& out) : out_(out) {}

    void write(const ScsiEvent& event) override;
    void finish(std::uint64_t events, std::uint64_t dropped) override;

private:
    std::ostream& out_;
};
