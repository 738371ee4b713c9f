// SSH keys of the server: its host key, and the client keys it accepts.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <vector>

namespace netconfd {

struct SshKeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

// The public keys of an OpenSSH authorized-keys file: "type base64 [comment]"
// per line, blank lines and "#" comments skipped.  A line with options
// (from=, command=, ...) is refused: the server could not honour them.  A
// file without keys is refused too.  False with "file:line: why".
bool read_authorized_keys(const std::string &file, std::vector<SshKey> *keys, std::string *error);

// The longest user name the server takes (bytes): a longer one is refused at start.
inline constexpr size_t kMaxUserName = 63;

// A user who may log in, and the keys that log in as that user.
struct UserKeys {
  std::string user;
  std::vector<SshKey> keys;
};

// The users of --authorized-keys: a file holds the keys of the one user
// named (user); a directory holds a file per user, named after the user,
// each an authorized-keys file as above (a file name starting with "." is
// skipped; a directory without users, or a name over kMaxUserName, is
// refused).  False with why.
bool read_users(const std::string &path, const std::string &user, std::vector<UserKeys> *users, std::string *error);

// Whether key logs in as user: it is one of that user's keys.
bool key_of(const std::vector<UserKeys> &users, const std::string &user, ssh_key key);

// The host key file as the server uses it: when missing it is generated
// (ECDSA P-256, PEM) with mode 0600; an existing one must be a regular file
// that only its owner can read and that holds a private key.  *generated
// tells which.
bool ensure_host_key(const std::string &file, bool *generated, std::string *error);

// The checks of an existing host key, without making a missing one.
bool check_host_key(const std::string &file, std::string *error);

}  // namespace netconfd
