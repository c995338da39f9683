/*
 * Writes each event as its readable trace line, then a closing line with the event and drop
 * counts.
 */
#include "tools/capture/text_trace_writer.h"

#include "scsi/scsi_event_format.h"

void TextTraceWriter::write(const ScsiEvent& event) { out_ << format_scsi_event(event) << '\n'; }

void TextTraceWriter::finish(std::uint64_t events, std::uint64_t dropped) {
    out_ << "END      events=" << events << " dropped=" << dropped << '\n';
}
