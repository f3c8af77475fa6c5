#pragma once
// A look at a channel's log file without reading its entries: whether the log is in the image and can be
// opened as a query would open it. A reader may still find entries damaged further in; a log that fails
// this check yields none.
#include <string_view>

#include "core/Result.h"
#include "eventlog/EventLog.h"
#include "paths/SystemImage.h"

namespace platform {

// Success when the channel's log (.evtx or .xml, as eventLogFile finds it) exists, opens for reading and
// would be opened by a query. An .evtx must have a valid file header and is then opened by the event log
// reader, under its bounds, which counts its records and renders none (so this takes a moment on a large
// log, and must not run on a window's thread); `cancelled` answering true ends that (1223). An .xml is only
// looked at: nothing at all (an empty, cleared log) or an element after an optional byte-order mark, in a
// file no larger than kLargestExportLog. The error carries the Windows code first, as the readers' errors do.
Status checkEventLogFile(const SystemImage& image, std::string_view channel, EventLogQuery::Cancel cancelled = {});

} // namespace platform
