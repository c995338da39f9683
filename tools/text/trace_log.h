#pragma once

#include <cstdio>
#include <string>

struct ScsiEventQueue;

// Writes the bus's trace events as readable lines (the trace's own format),
// each behind an indent, and says when the queue had to drop some.
class TraceLog {
public:
    TraceLog(ScsiEventQueue& queue, std::FILE* out, std::string indent)
        : queue_(queue), out_(out), indent_(std::move(indent)) {}

    // Writes every event queued so far, oldest first.
    void flush();

private:
    ScsiEventQueue& queue_;
    std::FILE* out_;
    std::string indent_;
};
