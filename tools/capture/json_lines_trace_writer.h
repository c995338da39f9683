#pragma once

#include <cstdint>
#include <ostream>

#include "tools/capture/trace_writer.h"

// One JSON object a line for each event: its sequence number from 0, its
// kind and every field of the event under the field's own name. The last line
// is {"kind":"end","events":N,"dropped":D}.
class JsonLinesTraceWriter : public TraceWriter {
public:
    explicit JsonLinesTraceWriter(std::ostream& out) : out_(out) {}

    void write(const ScsiEvent& event) override;
    void finish(std::uint64_t events, std::uint64_t dropped) override;

private:
    std::ostream& out_;
    std::uint64_t sequence_ = 0;
};
