// Vector scans: each written once over the block width, compiled for 16-byte blocks and, on
// x86-64, for 32-byte AVX2 blocks, taken where the processor has them.
#include "units/vector_scans.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/cpu.h"

// The 32-byte scans are built for x86-64 with GCC or Clang, and not for Windows, whose 16-byte
// stack alignment the compilers do not raise for spilled 32-byte blocks.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define BOOKDECODE_WIDE_SCANS 1
#else
#define BOOKDECODE_WIDE_SCANS 0
#endif

vector_scans_state vector_scans;

void reset_vector_scans() {
  vector_scans = {};
}

namespace {

// The byte-at-a-time ends of the scans: what is left after the blocks, and every byte with a
// compiler that has no vector extensions.
const std::uint8_t* find_stop_bytewise(const std::uint8_t* p, const std::uint8_t* end,
                                       const run_stops& stops) {
  while (p < end && !stops.member[*p])
    ++p;
  return p;
}

// Whether four CR LF records begin at pos, in one 64-bit word.
bool four_crlf_at(const std::uint8_t* buffer, std::size_t pos, std::size_t fill) {
  constexpr std::uint64_t four_crlf =
      std::endian::native == std::endian::little ? 0x0A0D0A0D0A0D0A0Du : 0x0D0A0D0A0D0A0D0Au;
  if (fill - pos < 8) return false;
  std::uint64_t word;
  std::memcpy(&word, buffer + pos, sizeof word);
  return word == four_crlf;
}

// Four CR LF records a step, a word at a time.
std::size_t pass_crlf_words(const std::uint8_t* buffer, std::size_t pos, std::size_t fill,
                            std::int64_t& passed) {
  while (four_crlf_at(buffer, pos, fill)) {
    pos += 8;
    passed += 4;
  }
  return pos;
}

#if defined(__GNUC__)
// The lanes a comparison of two blocks of bytes gives: all ones where it holds, else zero.
template <class Bytes>
using lanes_of = std::remove_const_t<decltype(std::declval<Bytes>() == std::declval<Bytes>())>;

// Blocks of 16 bytes with the compiler's vector extensions (GCC and Clang, which the MinGW
// builds use too); whether some lane or every lane of a comparison holds, from its two halves.
struct blocks16 {
  using bytes = std::uint8_t __attribute__((vector_size(16)));
  using lanes = lanes_of<bytes>;
  static bool any(const lanes& l) {
    std::uint64_t halves[2];
    std::memcpy(halves, &l, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  }
  static bool all(const lanes& l) {
    std::uint64_t halves[2];
    std::memcpy(halves, &l, sizeof halves);
    return (halves[0] & halves[1]) == ~std::uint64_t{0};
  }
};

#if BOOKDECODE_WIDE_SCANS
// Blocks of 32 bytes, their lanes tested with one AVX2 instruction. Only the scans built for
// AVX2 below take them, and those are flattened, so that these are inlined there.
struct blocks32 {
  using bytes = std::uint8_t __attribute__((vector_size(32)));
  using lanes = lanes_of<bytes>;
  using words = long long __attribute__((vector_size(32)));
  using chars = char __attribute__((vector_size(32)));
  __attribute__((target("avx2"))) static bool any(const lanes& l) {
    const words w = (words)l;  // the same bits, as the instruction's operand type
    return __builtin_ia32_ptestz256(w, w) == 0;
  }
  __attribute__((target("avx2"))) static bool all(const lanes& l) {
    return __builtin_ia32_pmovmskb256((chars)l) == -1;
  }
};
#endif

// Most text lies above every stop, so a step of four blocks of it is passed with one
// comparison of their least bytes; a step that holds a byte not above the largest stop is
// compared with each stop, and the step that holds a stop is searched a byte at a time.
template <class B>
[[gnu::always_inline]] inline const std::uint8_t* find_stop_in_blocks(const std::uint8_t* p,
                                                                      const std::uint8_t* end,
                                                                      const run_stops& stops) {
  using bytes = typename B::bytes;
  constexpr std::ptrdiff_t step = 4 * sizeof(bytes);
  const std::uint8_t largest = stops.largest;
  while (end - p >= step) {
    // Four named blocks rather than an array, which the compiler would keep in memory.
    bytes b0, b1, b2, b3;
    std::memcpy(&b0, p, sizeof b0);
    std::memcpy(&b1, p + sizeof b0, sizeof b1);
    std::memcpy(&b2, p + 2 * sizeof b0, sizeof b2);
    std::memcpy(&b3, p + 3 * sizeof b0, sizeof b3);
    // The least of the four blocks, lane by lane: one comparison then tells whether any of
    // them holds a byte not above the largest stop.
    const bytes low01 = b0 < b1 ? b0 : b1;
    const bytes low23 = b2 < b3 ? b2 : b3;
    const bytes lowest = low01 < low23 ? low01 : low23;
    if (B::any(lowest <= largest)) {
      typename B::lanes hits{};
      for (std::size_t i = 0; i < stops.count; ++i) {
        const std::uint8_t stop = stops.bytes[i];
        hits |= (b0 == stop) | (b1 == stop) | (b2 == stop) | (b3 == stop);
      }
      if (B::any(hits)) break;  // the stop is in this step: found below
    }
    p += step;
  }
  return find_stop_bytewise(p, end, stops);
}

// Empty CR LF records, two a 4-byte lane: four blocks a step while they are all CR LF.
template <class B>
[[gnu::always_inline]] inline std::size_t pass_crlf_blocks(const std::uint8_t* buffer,
                                                           std::size_t pos, std::size_t fill,
                                                           std::int64_t& passed) {
  using bytes = typename B::bytes;
  constexpr std::size_t step = 4 * sizeof(bytes);
  static constexpr char pattern[] =
      "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
  static_assert(sizeof pattern > sizeof(bytes));
  bytes crlf;
  std::memcpy(&crlf, pattern, sizeof crlf);
  while (fill - pos >= step) {
    bytes b0, b1, b2, b3;
    std::memcpy(&b0, buffer + pos, sizeof b0);
    std::memcpy(&b1, buffer + pos + sizeof b0, sizeof b1);
    std::memcpy(&b2, buffer + pos + 2 * sizeof b0, sizeof b2);
    std::memcpy(&b3, buffer + pos + 3 * sizeof b0, sizeof b3);
    const typename B::lanes same = (b0 == crlf) & (b1 == crlf) & (b2 == crlf) & (b3 == crlf);
    if (!B::all(same)) break;
    pos += step;
    passed += step / 2;
  }
  return pos;
}
#endif

#if BOOKDECODE_WIDE_SCANS
bool wide_blocks() {
  int& avx2_state = vector_scans.avx2_state;
  if (avx2_state < 0) avx2_state = plat::cpu_has_avx2() ? 1 : 0;
  return avx2_state == 1 && !narrow_scans_only;
}

__attribute__((target("avx2"), flatten)) const std::uint8_t* find_stop_32(const std::uint8_t* p,
                                                                          const std::uint8_t* end,
                                                                          const run_stops& stops) {
  return find_stop_in_blocks<blocks32>(p, end, stops);
}

__attribute__((target("avx2"), flatten)) std::size_t pass_crlf_blocks_32(const std::uint8_t* buffer,
                                                                         std::size_t pos,
                                                                         std::size_t fill,
                                                                         std::int64_t& passed) {
  return pass_crlf_blocks<blocks32>(buffer, pos, fill, passed);
}
#endif

}  // namespace

const std::uint8_t* find_stop(const std::uint8_t* p, const std::uint8_t* end,
                              const run_stops& stops) {
#if BOOKDECODE_WIDE_SCANS
  if (wide_blocks()) {
    ++wide_scans_taken;
    return find_stop_32(p, end, stops);
  }
#endif
#if defined(__GNUC__)
  return find_stop_in_blocks<blocks16>(p, end, stops);
#else
  return find_stop_bytewise(p, end, stops);
#endif
}

std::size_t pass_empty_records(const std::uint8_t* buffer, std::size_t pos, std::size_t fill,
                               std::int64_t& records) {
  std::int64_t passed = 0;
  for (;;) {
    // Blocks only where at least four CR LF records begin: most runs of blank records are one
    // empty record long.
    if (four_crlf_at(buffer, pos, fill)) {
#if BOOKDECODE_WIDE_SCANS
      if (wide_blocks()) {
        ++wide_scans_taken;
        pos = pass_crlf_blocks_32(buffer, pos, fill, passed);
      }
#endif
#if defined(__GNUC__)
      pos = pass_crlf_blocks<blocks16>(buffer, pos, fill, passed);
#endif
      pos = pass_crlf_words(buffer, pos, fill, passed);
    }
    // A record the blocks and words did not take whole: a CR alone, or one whose LF is in the
    // last bytes.
    if (pos + 1 >= fill || buffer[pos] != carriage_return) break;
    pos += buffer[pos + 1] == line_feed ? 2 : 1;
    passed += 1;
  }
  records = passed;
  return pos;
}
