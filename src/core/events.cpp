/*
 * Keeps one process-wide sink behind a mutex. Emitting copies the shared pointer under the lock
 * and calls the sink outside it, so a sink replaced meanwhile stays alive until that call returns.
 */
#include "core/events.h"

#include <memory>
#include <mutex>

namespace quillfen {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const EventSink>& sink_slot() {
  static std::shared_ptr<const EventSink> slot;
  return slot;
}

}  // namespace

void set_event_sink(EventSink sink) {
  // An empty function is stored as null, so emit_event's null check drops events.
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  const std::lock_guard guard(sink_mutex());
  sink_slot() = std::move(next);
}

void emit_event(std::string_view event, const ojson& payload) {
  std::shared_ptr<const EventSink> sink;
  {
    const std::lock_guard guard(sink_mutex());
    sink = sink_slot();
  }
  if (!sink) return;
  try {
    (*sink)(event, jsonx::dump(payload));
  } catch (...) {
    // Emitting is a best-effort step of every caller.
  }
}

}  // namespace quillfen
