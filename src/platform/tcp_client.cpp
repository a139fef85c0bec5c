#include "platform/tcp_client.h"

namespace letterdove::platform {

std::shared_ptr<SocketLayer> PosixSocketLayer() { return nullptr; }

}  // namespace letterdove::platform
