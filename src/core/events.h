// Events from the core to the page (the install progress). A command calls emit_event from its
// task; the shell delivers the event to every listener of the page on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace quillfen {

// Receives each event as its name and its payload's JSON text; called on the emitting thread.
using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

// Installed by the shell once the window exists; tests install a recorder. An empty sink drops
// events again.
void set_event_sink(EventSink sink);

// Sends an event to the page, from any thread. Best effort: without a window it goes nowhere,
// and it never fails towards the caller.
void emit_event(std::string_view event, const ojson& payload);

}  // namespace quillfen
