// The SSH side of a connection: the key exchange, the public-key login and
// the "netconf" subsystem on one channel.
#pragma once

#include <libssh/server.h>

#include <memory>
#include <string>
#include <type_traits>

namespace netconfd {

struct SshBindFree {
  void operator()(ssh_bind b) const { ssh_bind_free(b); }
};
struct SshSessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SshBind = std::unique_ptr<std::remove_pointer_t<ssh_bind>, SshBindFree>;
using SshSession = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionFree>;
struct SshMessageFree {
  void operator()(ssh_message m) const { ssh_message_free(m); }
};
using SshMessage = std::unique_ptr<std::remove_pointer_t<ssh_message>, SshMessageFree>;

// The key exchange with the host key, a public-key login against the
// authorized keys, the "netconf" subsystem on one channel; later channels
// and requests are refused.
struct SshLogin {
  SshBind bind;
  SshSession session;
  ssh_channel channel = nullptr;
  std::string user;

  // False when the client gets no further; fd is closed with the session.
  bool run(int fd);
};

}  // namespace netconfd
