// The server's TLS material: its certificate and key (generated when both
// are missing), and the certificates that sign its clients'.
#pragma once

#include <string>

namespace gnmid {

struct TlsFiles {
  std::string cert, key, client_ca;  // PEM texts
};

// The certificate and key files as the server uses them: when both are
// missing, an ECDSA P-256 key (mode 0600) and a self-signed certificate
// naming localhost and the listen address are made, never over a file that
// appears meanwhile; when both exist, the key must be a regular file that
// only its owner can read.  One without the other is refused.
bool ensure_certificate(const std::string &cert, const std::string &key, const std::string &address, bool *generated,
                        std::string *error);

// The three files read and checked: the key is the certificate's, the
// client CA file holds at least one certificate.
bool read_tls_files(const std::string &cert, const std::string &key, const std::string &client_ca, TlsFiles *out,
                    std::string *error);

}  // namespace gnmid
