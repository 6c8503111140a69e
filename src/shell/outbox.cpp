/*
 * Queues events and progress reports from any thread under one mutex and tells the caller when the
 * main loop should drain them, so bursts collapse into at most one scheduled drain per frame.
 * add_event and add_report append items, and an event may overwrite the last queued one. added
 * decides the wait, take or take_due swap out the whole queue, and page_script turns the taken
 * items into one script for the page. The time of the last non-empty drain keeps scheduled drains
 * a frame apart.
 */
#include "shell/outbox.h"

#include <algorithm>

#include <fmt/format.h>

#include "support/json.h"

namespace quillfen::shell {

std::optional<Outbox::Clock::duration> Outbox::add_event(std::string_view event, std::string_view step,
                                                         std::string payload_json, Clock::time_point now) {
  const std::lock_guard guard(m_);
  // Only the very last item can be replaced. Example: A/s1 then A/s1 leaves one item, but A/s1,
  // A/s2, A/s1 leaves three, and a report in between also keeps both events.
  if (!items_.empty() && !items_.back().report && items_.back().event == event && items_.back().step == step) {
    items_.back().json = std::move(payload_json);
  } else {
    items_.push_back(Item{.event = std::string(event), .step = std::string(step), .json = std::move(payload_json)});
  }
  return added(now);
}

std::optional<Outbox::Clock::duration> Outbox::add_report(std::uint64_t page, std::int64_t id, std::string json,
                                                          Clock::time_point now) {
  const std::lock_guard guard(m_);
  items_.push_back(Item{.report = true, .page = page, .id = id, .event = {}, .step = {}, .json = std::move(json)});
  return added(now);
}

// Called with m_ held. The first addition after a quiet spell goes out at once; later ones wait
// for the frame that follows the last script.
std::optional<Outbox::Clock::duration> Outbox::added(Clock::time_point now) {
  // While a drain is pending, further additions ask for nothing, so at most one take_due is
  // outstanding.
  if (due_) return std::nullopt;
  due_ = true;
  // Example: last drain at 100 ms and an addition at 105 ms gives a wait of 100 + 16 - 105 = 11
  // ms. An addition at 120 ms, or before any drain, gives zero.
  if (!last_ || now - *last_ >= kFrame) return Clock::duration::zero();
  return *last_ + kFrame - now;
}

std::vector<Outbox::Item> Outbox::take(std::uint64_t page, Clock::time_point now) { return drain(page, now, false); }

std::vector<Outbox::Item> Outbox::take_due(std::uint64_t page, Clock::time_point now) { return drain(page, now, true); }

std::vector<Outbox::Item> Outbox::drain(std::uint64_t page, Clock::time_point now, bool due) {
  std::vector<Item> items;
  {
    const std::lock_guard guard(m_);
    // due_ is cleared even when the queue is empty, so the next addition schedules a drain again.
    if (due) due_ = false;
    if (items_.empty()) return items;
    items.swap(items_);
    // last_ moves only when something was taken, so empty drains do not delay the next addition.
    last_ = now;
  }
  // Filtering runs outside the lock. Reports for another page generation are discarded rather than
  // put back, while events are kept whatever the page.
  std::erase_if(items, [&](const Item& item) { return item.report && item.page != page; });
  return items;
}

std::string page_script(const std::vector<Outbox::Item>& items) {
  if (items.empty()) return {};
  // A script that arrives while a new document is still starting finds no bridge yet.
  std::string out = "(b=>{if(!b)return;";
  for (const Outbox::Item& item : items) {
    if (item.report) {
      out += fmt::format("b.__report({},{});", item.id, item.json);
    } else {
      // The event name becomes a JSON string literal, and an empty payload becomes null.
      out += fmt::format("b.__deliver({},{});", jsonx::dump(json(item.event)), item.json.empty() ? "null" : item.json);
    }
  }
  out += "})(window.__LARCHMERE_IPC__);";
  return out;
}

}  // namespace quillfen::shell
