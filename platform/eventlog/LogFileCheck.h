#pragma once
// A light look at a channel's log file without reading its entries: whether the log is in the image and
// can be opened, and whether it starts as a log of its format does. A reader may still find entries
// damaged further in; a log that fails this check yields none.
#include <string_view>

#include "core/Result.h"
#include "paths/SystemImage.h"

namespace platform {

// Success when the channel's log (.evtx or .xml, as eventLogFile finds it) exists, opens for reading and
// has a valid start: for .evtx the file header (signature, header size, version, chunk size); for .xml
// nothing at all (an empty, cleared log) or an element after an optional byte-order mark, in a file no
// larger than kLargestExportLog. The error carries
// the Windows code first, as the readers' errors do.
Status checkEventLogFile(const SystemImage& image, std::string_view channel);

} // namespace platform
