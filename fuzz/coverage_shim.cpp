// GCC instruments with -fsanitize-coverage=trace-pc, which libFuzzer no longer reads; this maps
// each call site into 8-bit counters that libFuzzer does read. The program is linked with this
// object ahead of the libFuzzer runtime (whose own __sanitizer_cov_trace_pc only aborts).
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

constexpr std::size_t kSlots = 1 << 18;
alignas(64) std::uint8_t counters[kSlots];
std::uintptr_t pc_table[2 * kSlots];

struct Register {
  Register() {
    for (std::size_t i = 0; i < kSlots; ++i) pc_table[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
    __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kSlots);
  }
} registered;

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ (pc >> 18)) & (kSlots - 1)]++;
}

// GCC also traces floating-point compares, which libFuzzer has no hooks for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
