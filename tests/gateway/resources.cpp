// The resource folder: manifests and packages, with the faults of a flaky download server.
#include <algorithm>
#include <charconv>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "gateway/routes.h"

namespace quillfen::testgw {
namespace {

// The most bytes handed to the sink in one provider call: 16 KiB.
constexpr std::size_t kChunk = std::size_t{16} * 1024;

// The start of "bytes=N-"; nullopt for anything else.
std::optional<std::uint64_t> range_start(const httplib::Request& req) {
  if (!req.has_header("Range")) return std::nullopt;
  const std::string value = req.get_header_value("Range");
  if (!value.starts_with("bytes=") || !value.ends_with('-')) return std::nullopt;
  std::uint64_t start = 0;
  const char* first = value.data() + 6;
  const char* last = value.data() + value.size() - 1;
  // from_chars must consume every character between "bytes=" and the final '-'. "bytes=100-" gives
  // 100, while "bytes=0-99", "bytes=-" and any number above 2^64-1 give nullopt.
  const auto [end, ec] = std::from_chars(first, last, start);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return start;
}

// What one GET sends: bytes [begin, end) of the resource, and how the reply misbehaves.
struct Plan {
  // Shared, so the provider lambdas that copy the plan do not copy the resource's bytes.
  std::shared_ptr<const std::string> bytes;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> stall_at;  // body offset
  std::chrono::milliseconds stall_for{0};
  std::optional<std::uint64_t> cut_at;  // body offset
  bool endless = false;
  std::optional<std::uint64_t> stated_length;
};

// Whether an If-Range value names the resource as it is now (strong ETags and exact dates only).
bool same_version(const std::string& condition, const std::optional<std::string>& etag,
                  const std::optional<std::string>& last_modified) {
  // A weak ETag never matches. A Range sent with a weak If-Range therefore always gets a full 200.
  if (etag && !condition.starts_with("W/") && condition == *etag) return true;
  return last_modified && condition == *last_modified;
}

std::string content_range(std::uint64_t begin, std::uint64_t size) {
  // The range always runs to the last byte: begin 100 with size 1000 gives "bytes 100-999/1000".
  return "bytes " + std::to_string(begin) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

void serve(Gateway& gateway, const httplib::Request& req, httplib::Response& res) {
  // The server would apply the Range itself; this route answers it, or ignores it, on purpose.
  const_cast<httplib::Request&>(req).ranges.clear();
  const bool head = req.method == "HEAD";
  Plan plan;
  bool with_length = true;
  std::string content_type;
  std::uint64_t size = 0;
  // Every decision and counter decrement happens under the state lock. The body is sent later from
  // the plan's own copy, so state changes made meanwhile do not touch a reply in progress.
  const bool found = gateway.with_state([&](State& s) {
    const auto it = s.resources.find(req.path);
    if (it == s.resources.end()) return false;
    Resource& r = it->second;
    content_type = r.content_type;
    const std::optional<std::string> etag =
        r.send_etag ? std::optional(r.etag.value_or(resource_etag(r.bytes))) : std::nullopt;
    if (!head || r.head_validators) {
      if (etag) res.set_header("ETag", *etag);
      if (r.last_modified) res.set_header("Last-Modified", *r.last_modified);
    }
    size = r.bytes.size();
    // A negative count applies to every request; a positive one is used up one GET at a time. The
    // stall, cut and range counts below work the same way.
    if (!head && r.short_bodies != 0) {
      if (r.short_bodies > 0) --r.short_bodies;
      size = std::min<std::uint64_t>(size, r.short_to);
    }
    // Only the first `size` bytes are kept. With short_to 10, a 100-byte resource is served as a
    // complete 10-byte reply, and a Range starting at 10 or later gets 416.
    plan.bytes = std::make_shared<const std::string>(r.bytes.substr(0, size));
    plan.end = size;
    // An endless GET ignores Range, If-Range and stated_length, since it returns before they are
    // read.
    if (!head && r.endless) {
      res.status = 200;
      plan.endless = true;
      return true;
    }
    plan.stated_length = r.stated_length;
    auto start = r.ignore_range ? std::nullopt : range_start(req);
    // When If-Range does not name the current version, the Range is dropped and the full body is
    // served with 200.
    if (start && req.has_header("If-Range") && !same_version(req.get_header_value("If-Range"), etag, r.last_modified)) {
      start.reset();
    }
    if (start && !head && r.ranges_refused != 0) {
      if (r.ranges_refused > 0) --r.ranges_refused;
      // Setting the start to the size sends the request down the 416 branch just below.
      start = size;  // answered as if it asked past the end
    }
    // Because the start is compared with the size, any Range on an empty resource also gets 416.
    if (start && *start >= size) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      res.set_content("", "text/plain");
      return true;
    }
    // This check comes after the 416 one, so a range that asked past the end is still refused
    // rather than served from zero.
    if (start && !head && r.ranges_from_zero != 0) {
      if (r.ranges_from_zero > 0) --r.ranges_from_zero;
      start = 0;
    }
    res.status = start ? 206 : 200;
    if (start) {
      plan.begin = *start;
      res.set_header("Content-Range", content_range(*start, size));
    }
    with_length = head ? r.head_length : r.get_length;
    // When both are pending, a stall wins over a cut. Neither is used up by HEAD or by a reply
    // with no body bytes.
    if (!head && plan.end > plan.begin && r.stalls != 0) {
      if (r.stalls > 0) --r.stalls;
      plan.stall_at = r.stall_after;
      plan.stall_for = r.stall_for;
    } else if (!head && plan.end > plan.begin && r.cut_bodies != 0) {
      if (r.cut_bodies > 0) --r.cut_bodies;
      plan.cut_at = r.cut_after;
    }
    return true;
  });
  if (!found) {
    not_found(res);
    return;
  }
  // The 416 reply already carries its empty body.
  if (res.status == 416) return;
  if (plan.endless) {
    // Sends the resource's bytes over and over until the client gives up, a chunk at a time.
    auto block = std::make_shared<std::string>();
    while (block->size() < kChunk) *block += plan.bytes->empty() ? std::string("x") : *plan.bytes;
    // The block repeats the bytes until it reaches at least kChunk, using "x" when the resource is
    // empty. done() is never called, so the stream ends only when a write fails.
    res.set_chunked_content_provider(content_type, [block](std::size_t, httplib::DataSink& sink) {
      return sink.write(block->data(), block->size());
    });
    return;
  }
  const std::uint64_t length = plan.end - plan.begin;
  // Body offset -> bytes to send from there, honouring the faults.
  auto next = [plan](std::uint64_t offset, httplib::DataSink& sink) -> bool {
    // Once the offset reaches the stall point, the provider sleeps for the stall time and then
    // returns false. That ends the reply without the rest of the body.
    if (plan.stall_at && offset >= *plan.stall_at) {
      std::this_thread::sleep_for(plan.stall_for);
      return false;
    }
    if (plan.cut_at && offset >= *plan.cut_at) return false;
    // Reached when a stated_length larger than the bytes asks for more than exists.
    if (offset >= plan.end - plan.begin) return false;  // a stated length beyond the bytes
    std::uint64_t n = std::min<std::uint64_t>(kChunk, plan.end - plan.begin - offset);
    // Writes are shortened so the stall or cut point is hit exactly. With stall_after 20000, the
    // first write is 16384 bytes and the second 3616.
    if (plan.stall_at) n = std::min(n, *plan.stall_at - offset);
    if (plan.cut_at) n = std::min(n, *plan.cut_at - offset);
    return sink.write(plan.bytes->data() + plan.begin + offset, static_cast<std::size_t>(n));
  };
  if (with_length) {
    // stated_length replaces the real length in the Content-Length header, so the client can be
    // told of more or fewer bytes than are sent.
    const std::uint64_t stated = plan.stated_length.value_or(length);
    if (stated == 0) {
      res.set_content("", content_type);
      return;
    }
    res.set_content_provider(stated, content_type, [next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      return next(offset, sink);
    });
    return;
  }
  // Without a length the body is chunked, and done() at the end of the bytes completes it. A stall
  // or cut returns false first, leaving the chunked stream unfinished.
  res.set_chunked_content_provider(content_type, [next, length](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= length) {
      sink.done();
      return true;
    }
    return next(offset, sink);
  });
}

}  // namespace

std::string resource_etag(std::string_view bytes) {
  // FNV-1a over every byte. The ETag is the quoted 16-digit hex hash, a dash and the byte count.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return fmt::format("\"{:016x}-{}\"", hash, bytes.size());
}

void install_resource_routes(Gateway& gateway, Routes& routes) {
  // One pattern covers every path under /resources/. serve looks up the exact request path and
  // answers 404 when it has no entry.
  routes.get("/resources/.*",
             [&gateway](const httplib::Request& req, httplib::Response& res) { serve(gateway, req, res); });
}

}  // namespace quillfen::testgw
