// The data phase: DATA and its 354, the header block, the MIME body, all dot-stuffed, and the
// end-of-data marker. The reply to the end of data is left for the caller.
#pragma once

#include <cstdint>

#include "component/mail_engine.h"

namespace letterdove::mail {

// 0 when the whole message and the marker were handed to the connection; 1 when DATA was not
// answered with 354, an attachment could not be read, or a send failed.
int32_t SendMessageData(CMailEngine& engine);

// An upper bound of the bytes the data phase sends between DATA's 354 and the end marker.
uint64_t ComposedSizeBound(const CMailEngine& engine);

}  // namespace letterdove::mail
