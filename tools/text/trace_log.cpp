/*
 * Prints the queued trace to a file. A note of how many events the queue dropped comes first, then
 * each drained event as one formatted line behind the indent.
 */
#include "tools/text/trace_log.h"

#include "scsi/scsi_event_format.h"
#include "scsi/scsi_event_queue.h"

void TraceLog::flush() {
    if (const std::uint64_t dropped = queue_.take_dropped(); dropped > 0) {
        std::fprintf(out_, "%s(%llu trace events lost)\n", indent_.c_str(),
                     static_cast<unsigned long long>(dropped));
    }
    for (const ScsiEvent& event : queue_.drain()) {
        std::fprintf(out_, "%s%s\n", indent_.c_str(), format_scsi_event(event).c_str());
    }
}
