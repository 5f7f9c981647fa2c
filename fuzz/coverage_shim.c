/* Coverage feedback for libFuzzer when the target is compiled by GCC.
 *
 * GCC's -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc() at every edge; the
 * libFuzzer that comes with clang 14 refuses that hook. This one takes its place (the link
 * lets the first definition win): each call bumps an 8-bit counter picked by the hash of the
 * edge's address and the previous one (as AFL does), and the counters are handed to libFuzzer
 * as an inline-8bit-counters region. Of the comparison hooks of -fsanitize-coverage=trace-cmp
 * libFuzzer lacks the floating-point pair; they do nothing here. */
#include <stddef.h>
#include <stdint.h>

#define kCounters (1u << 16)

static uint8_t counters[kCounters];
static uintptr_t pcs[2 * kCounters];
static __thread uintptr_t previous;

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

__attribute__((constructor)) static void register_counters(void) {
  for (size_t i = 0; i < kCounters; ++i) pcs[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * kCounters);
}

void __sanitizer_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  uintptr_t h = (pc ^ (pc >> 16)) * 0x9E3779B97F4A7C15ull;
  size_t slot = (size_t)((h >> 40) ^ previous) & (kCounters - 1);
  previous = (h >> 41) & (kCounters - 1);
  counters[slot]++;
}

void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a, (void)b; }
void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a, (void)b; }
