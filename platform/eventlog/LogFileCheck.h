#pragma once
// A look at a channel's log file without keeping its entries: whether the log is in the image, can be
// opened as a query would open it, and gives the query something when it holds anything. A reader may
// still find entries damaged further in; a log that fails this check yields none.
#include <string_view>

#include "core/Result.h"
#include "eventlog/EventLog.h"
#include "paths/SystemImage.h"

namespace platform {

// Success when the channel's log (.evtx or .xml, as eventLogFile finds it) exists, opens for reading and
// would be read by a query. An .evtx must have a valid file header and is then opened by the event log
// reader, under its bounds, which counts its records and renders none (so this takes a moment on a large
// log, and must not run on a window's thread); a log of which it gets no record while the header's next
// record number is above 1 (records were written into it) fails. An .xml is read as a query reads it, by
// the same reader (ExportLogText), up to its first entry that parses as an event: it fails where the query
// would (larger than kLargestExportLog, or no room for its text in the memory available), and must give such
// an entry or be an export of none (nothing but blanks, or a well-formed document with an empty Events
// root). `cancelled` answering true ends the reading (1223). The error carries the Windows code first, as
// the readers' errors do.
Status checkEventLogFile(const SystemImage& image, std::string_view channel, EventLogQuery::Cancel cancelled = {});

} // namespace platform
