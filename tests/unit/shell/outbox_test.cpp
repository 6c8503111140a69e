/*
 * Tests Outbox, which queues events and reports for the page. Consecutive events with the same
 * name and step collapse to the last payload, reports never merge, and a report is dropped when
 * taken for another page generation. add_event and add_report return the delay of a flush to ask
 * for, or nullopt when one is already asked for. page_script turns a batch into one script for the
 * page.
 */
#include "shell/outbox.h"

#include <gtest/gtest.h>

namespace quillfen::shell {
namespace {

using namespace std::chrono_literals;
using Item = Outbox::Item;

constexpr std::string_view kProgress = "codex-install-progress";
// A fixed point one hour past the clock's epoch, so times are built by adding milliseconds, with
// no real clock involved.
const Outbox::Clock::time_point t0{1h};

Item event(std::string_view name, std::string step, std::string json) {
  return Item{.event = std::string(name), .step = std::move(step), .json = std::move(json)};
}
Item progress(std::string step, std::string json) { return event(kProgress, std::move(step), std::move(json)); }
Item report(std::uint64_t page, std::int64_t id, std::string json) {
  return Item{.report = true, .page = page, .id = id, .event = {}, .step = {}, .json = std::move(json)};
}

// Sends reports to add_report and everything else to add_event, so a case can list its items in
// one vector.
void add(Outbox& box, const Item& item, Outbox::Clock::time_point now = t0) {
  if (item.report) {
    box.add_report(item.page, item.id, item.json, now);
  } else {
    box.add_event(item.event, item.step, item.json, now);
  }
}

TEST(OutboxTest, ARunOfOneStepKeepsOnlyItsLastPayloadAndEverythingElseKeepsItsPlace) {
  struct Case {
    const char* name;
    std::vector<Item> added;
    std::vector<Item> taken;
  };
  // In the first case the two download items collapse to the one with pct 2, and the extract, run
  // and done items keep their places.
  const Case cases[] = {
      {"a run of one step, then the next steps",
       {progress("download", R"({"phase":"download","pct":1})"),
        progress("download", R"({"phase":"download","pct":2})"),
        progress("extract", R"({"phase":"extract","pct":100})"), progress("run", R"({"phase":"run","pct":100})"),
        progress("done", R"({"phase":"done","pct":100})")},
       {progress("download", R"({"phase":"download","pct":2})"),
        progress("extract", R"({"phase":"extract","pct":100})"), progress("run", R"({"phase":"run","pct":100})"),
        progress("done", R"({"phase":"done","pct":100})")}},
      {"another event breaks the run",
       {progress("", "1"), event("other", "", "a"), progress("", "2"), progress("", "3")},
       {progress("", "1"), event("other", "", "a"), progress("", "3")}},
      {"a step that comes back starts a run of its own",
       {progress("a", "1"), progress("b", "2"), progress("a", "3"), progress("a", "4")},
       {progress("a", "1"), progress("b", "2"), progress("a", "4")}},
      {"a report breaks the run and is never merged",
       {progress("", "1"), report(0, 7, "10"), report(0, 7, "20"), progress("", "2")},
       {progress("", "1"), report(0, 7, "10"), report(0, 7, "20"), progress("", "2")}},
      {"an empty payload is a payload too", {progress("", "1"), progress("", "")}, {progress("", "")}},
  };
  for (const Case& c : cases) {
    Outbox box;
    for (const Item& item : c.added) add(box, item);
    EXPECT_EQ(box.take_due(0, t0), c.taken) << c.name;
    // A second take_due finds nothing, so taking removes what it returns.
    EXPECT_TRUE(box.take_due(0, t0).empty()) << c.name;
  }
}

TEST(OutboxTest, ReportsForAReplacedPageAreDropped) {
  Outbox box;
  add(box, report(1, 5, "\"old\""));
  add(box, progress("", "1"));
  add(box, report(2, 5, "\"new\""));
  // The page 1 report is dropped when taking for page 2, and the event between the reports keeps
  // its place.
  EXPECT_EQ(box.take(2, t0), (std::vector<Item>{progress("", "1"), report(2, 5, "\"new\"")}));
}

TEST(OutboxTest, OneFlushPerFrameIsAskedFor) {
  Outbox box;
  // Quiet until now: at once.
  EXPECT_EQ(box.add_event(kProgress, "", "1", t0), Outbox::Clock::duration::zero());
  // Already asked for: nothing more, however many follow.
  EXPECT_EQ(box.add_event(kProgress, "", "2", t0 + 1ms), std::nullopt);
  // A report added while a flush is pending asks for nothing either.
  EXPECT_EQ(box.add_report(0, 1, "3", t0 + 2ms), std::nullopt);
  EXPECT_EQ(box.take_due(0, t0 + 3ms).size(), 2U);
  // Next: the frame after the last flush.
  EXPECT_EQ(box.add_event(kProgress, "", "4", t0 + 5ms), Outbox::kFrame - 2ms);
  EXPECT_EQ(box.add_event(kProgress, "", "5", t0 + 6ms), std::nullopt);
  // Items 4 and 5 have the same name and step, so only 5 remains.
  EXPECT_EQ(box.take_due(0, t0 + 19ms), std::vector<Item>{progress("", "5")});
  // A flush for a reply in between leaves the asked-for flush standing.
  EXPECT_EQ(box.add_event(kProgress, "", "6", t0 + 40ms), Outbox::Clock::duration::zero());
  // After a quiet spell the addition at t0+40ms asked for an immediate flush; take, the reply's
  // flush, empties the box but leaves that request standing, so the next addition asks for
  // nothing.
  EXPECT_EQ(box.take(0, t0 + 41ms), std::vector<Item>{progress("", "6")});
  EXPECT_EQ(box.add_event(kProgress, "", "7", t0 + 42ms), std::nullopt);
  EXPECT_EQ(box.take_due(0, t0 + 43ms), std::vector<Item>{progress("", "7")});
  // Nothing waiting: the due flush finds nothing, and the next addition asks again.
  EXPECT_TRUE(box.take_due(0, t0 + 44ms).empty());
  // The due flush at t0+44ms found nothing, so the addition at t0+100ms asks again, at once.
  EXPECT_EQ(box.add_event(kProgress, "", "8", t0 + 100ms), Outbox::Clock::duration::zero());
}

TEST(OutboxTest, ThePageScriptHandsOverEachItemInOrder) {
  // An empty batch gives an empty script; otherwise one function receives the page object, returns
  // if it is missing, and makes one __deliver or __report call per item in order, with names
  // escaped as JSON strings and an empty payload sent as null.
  EXPECT_EQ(page_script({}), "");
  EXPECT_EQ(page_script({progress("download", R"({"pct":5})"), report(0, 3, "17"), event("x\"y", "", "")}),
            "(b=>{if(!b)return;b.__deliver(\"codex-install-progress\",{\"pct\":5});b.__report(3,17);"
            "b.__deliver(\"x\\\"y\",null);})(window.__LARCHMERE_IPC__);");
}

}  // namespace
}  // namespace quillfen::shell
