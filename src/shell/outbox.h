// What the shell still has to hand to the page: events and progress reports, gathered so that the
// page runs one script per frame however fast they come, instead of one per event.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::shell {

class Outbox {
 public:
  using Clock = std::chrono::steady_clock;
  // About one frame of the page.
  static constexpr Clock::duration kFrame = std::chrono::milliseconds(16);

  // An event (to every listener) or a report (to call `id` of the page of generation `page`).
  struct Item {
    bool report = false;
    std::uint64_t page = 0;
    std::int64_t id = 0;
    std::string event;
    std::string step;  // events only: the step of the work it tells the progress of
    std::string json;

    bool operator==(const Item&) const = default;
  };

  // Any thread. An event tells how far a step of some work has come: when the last thing waiting
  // is an event of the same name and step, the new one takes its place; a new step never replaces
  // the last word on the one before. Returns the wait after which the main loop is to call
  // take_due(), or nullopt when a call is already due.
  std::optional<Clock::duration> add_event(std::string_view event, std::string_view step, std::string payload_json,
                                           Clock::time_point now);
  // Any thread. Reports are never merged (the updater's are chunk sizes, which the page adds up).
  std::optional<Clock::duration> add_report(std::uint64_t page, std::int64_t id, std::string json,
                                            Clock::time_point now);

  // Main thread: everything waiting, in the order it came, for the page of generation `page`
  // (reports to another page are dropped).
  std::vector<Item> take(std::uint64_t page, Clock::time_point now);
  // The same, as the call that add_*() asked for; the next addition asks again.
  std::vector<Item> take_due(std::uint64_t page, Clock::time_point now);

 private:
  std::optional<Clock::duration> added(Clock::time_point now);
  std::vector<Item> drain(std::uint64_t page, Clock::time_point now, bool due);

  std::mutex m_;
  std::vector<Item> items_;
  bool due_ = false;  // a take_due() is asked for and has not run yet
  std::optional<Clock::time_point> last_;
};

// One script that hands `items` to the page; empty for none. JSON text is a JavaScript
// expression, so the payloads go in as they are.
std::string page_script(const std::vector<Outbox::Item>& items);

}  // namespace quillfen::shell
