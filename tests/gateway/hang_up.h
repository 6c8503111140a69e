// Closing a connection without a reply: cpp-httplib offers no way, so the socket is found by its
// two ends, one file per system. The server's later attempt to answer then fails quietly.
#pragma once

namespace quillfen::testgw {

// Shuts down the loopback connection from `remote_port` to `local_port`.
void hang_up(int remote_port, int local_port);

}  // namespace quillfen::testgw
