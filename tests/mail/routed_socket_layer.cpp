/*
 * Gives out TCP connections that reach local ports picked by host name, so that code using
 * real-looking host names can be tested against servers on 127.0.0.1. CreateConnection wraps a
 * real POSIX connection in a RoutedConnection, which shares the layer's routes, its list of
 * attempts and its fail_send hook. Connecting and sending consult the layer first; nearly
 * everything else goes straight to the real connection.
 */
#include "mail/routed_socket_layer.h"

namespace letterdove::testing {
namespace {

class RoutedConnection final : public platform::TcpConnection {
 public:
  RoutedConnection(std::shared_ptr<RoutedSocketLayer> layer,
                   std::shared_ptr<const platform::Clock> clock)
      : layer_(std::move(layer)),
        real_(platform::PosixSocketLayer()->CreateConnection(std::move(clock))) {}

  bool Connect(const std::string& host, uint16_t, platform::Deadline deadline) override {
    // Recorded before the lookup, so hosts without a route show up in the list too. The port asked
    // for is ignored in favour of the route's.
    layer_->attempts.push_back(host);
    const auto route = layer_->routes.find(host);
    routed_ = route != layer_->routes.end();
    return routed_ && real_->Connect("127.0.0.1", route->second, deadline);
  }
  // A host without a route fails for no cause known.
  platform::ConnectFailure LastConnectFailure() const override {
    return routed_ ? real_->LastConnectFailure() : platform::ConnectFailure{};
  }
  platform::TlsFailure LastTlsFailure() const override { return real_->LastTlsFailure(); }
  bool SendAll(std::string_view bytes) override {
    // The hook sees the bytes first; when it returns true, the send fails and none of them reach
    // the real connection.
    if (layer_->fail_send && layer_->fail_send(bytes)) return false;
    return real_->SendAll(bytes);
  }
  ReceiveStatus Receive(char* buffer, size_t capacity, size_t& received,
                        platform::Deadline deadline) override {
    return real_->Receive(buffer, capacity, received, deadline);
  }
  void Close() override { real_->Close(); }
  bool IsConnected() const override { return real_->IsConnected(); }
  bool SendQueueEmpty() const override { return real_->SendQueueEmpty(); }
  std::string LocalAddress() const override { return real_->LocalAddress(); }
  void SetSendStallLimit(std::chrono::steady_clock::duration stall) override {
    real_->SetSendStallLimit(stall);
  }
  bool StartTls(const platform::TlsOptions& options, platform::Deadline deadline,
                std::string& status) override {
    return real_->StartTls(options, deadline, status);
  }
  bool IsTls() const override { return real_->IsTls(); }
  bool HasUnreadInput() override { return real_->HasUnreadInput(); }
  bool WaitUntilTaken() override { return real_->WaitUntilTaken(); }

 private:
  // Shared ownership keeps the routes and the hook alive for as long as a connection uses them.
  std::shared_ptr<RoutedSocketLayer> layer_;
  std::unique_ptr<platform::TcpConnection> real_;
  bool routed_ = false;
};

}  // namespace

std::unique_ptr<platform::TcpConnection> RoutedSocketLayer::CreateConnection(
    std::shared_ptr<const platform::Clock> clock) {
  // Needs the layer to be owned by a shared_ptr already; otherwise shared_from_this throws.
  return std::make_unique<RoutedConnection>(shared_from_this(), std::move(clock));
}

}  // namespace letterdove::testing
