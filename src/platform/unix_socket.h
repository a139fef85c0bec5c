// A stream connection to a local service's Unix socket (a clamd's clamd.ctl), with the same
// bounded sends and receives as a TCP connection.
#pragma once

#include <memory>
#include <string>

#include "platform/byte_stream.h"
#include "platform/clock.h"

namespace letterdove::platform {

// Connects to the Unix stream socket at `path`, giving up when `deadline` on `clock` passes;
// null when not connected (no such socket, refused, a path longer than a socket address holds).
// A send that makes no progress for the time left until `deadline` fails.
std::unique_ptr<ByteStream> ConnectUnixSocket(const std::string& path,
                                              std::shared_ptr<const Clock> clock,
                                              Deadline deadline);

}  // namespace letterdove::platform
