/*
 * Forwards the test kit's free-port lookup to the shared raw-server helper.
 */
#include "unit/http/loopback.h"

#include "support/raw_server.h"

namespace quillfen::http::testkit {

int unused_port() { return testing::unused_loopback_port(); }

}  // namespace quillfen::http::testkit
