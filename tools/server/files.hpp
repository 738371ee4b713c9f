// Files the servers make for themselves: keys and certificates.
#pragma once

#include <sys/types.h>

#include <string>

namespace ocni_server {

// text written to a new file with its final mode, never over a file that
// appeared meanwhile (nor through a link), synced; nothing is left on
// failure.  *error names the file and what (e.g. "the host key").
bool write_new_file(const std::string &file, const std::string &text, mode_t mode, const std::string &what,
                    std::string *error);

}  // namespace ocni_server
