// The POSIX backend's reading of the program's own image: public names from the dynamic symbol
// table of a loaded object as it lies in memory (so also in a program linked statically), and
// the return addresses of the calling chain.
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/posix.h"

#if defined(__linux__)
#include <elf.h>
#include <link.h>
#endif

namespace plat {

#if defined(__linux__)
namespace {

// The loaded object as its program headers describe it.
struct loaded_object {
  const dl_phdr_info& info;

  // Whether bytes [at, at + size) lie within one of the object's loaded segments.
  bool holds(std::uintptr_t at, std::size_t size) const {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
      const auto& segment = info.dlpi_phdr[i];
      if (segment.p_type != PT_LOAD) continue;
      const std::uintptr_t begin = info.dlpi_addr + segment.p_vaddr;
      if (at >= begin && at - begin <= segment.p_memsz && size <= segment.p_memsz - (at - begin))
        return true;
    }
    return false;
  }

  // The address an entry of the dynamic section points to: the loader rewrites most entries
  // to addresses but leaves a read-only section (the vDSO's) with offsets. 0 when neither
  // lies within the object.
  std::uintptr_t address_of(ElfW(Addr) value, std::size_t size) const {
    if (holds(value, size)) return value;
    const std::uintptr_t moved = info.dlpi_addr + value;
    return holds(moved, size) ? moved : 0;
  }
};

// How many entries the symbol table has, from the GNU hash table: the highest index that a
// bucket's chain reaches, plus one. 0 when the table does not fit the object.
std::size_t gnu_hash_count(const loaded_object& object, std::uintptr_t table) {
  constexpr std::size_t word = sizeof(std::uint32_t);
  if (!object.holds(table, 4 * word)) return 0;
  const auto* header = reinterpret_cast<const std::uint32_t*>(table);
  const std::uint32_t buckets = header[0];
  const std::uint32_t first_hashed = header[1];
  const std::uint32_t bloom_words = header[2];
  const std::uintptr_t bucket_at = table + 4 * word + std::size_t{bloom_words} * sizeof(ElfW(Addr));
  if (!object.holds(bucket_at, std::size_t{buckets} * word)) return 0;
  const auto* bucket = reinterpret_cast<const std::uint32_t*>(bucket_at);
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < buckets; ++i)
    last = std::max(last, bucket[i]);
  if (last < first_hashed) return first_hashed;
  // The chain of the highest bucket ends with the table's last symbol, marked by bit 0.
  const std::uintptr_t chain = bucket_at + std::size_t{buckets} * word;
  for (;;) {
    const std::uintptr_t at = chain + std::size_t{last - first_hashed} * word;
    if (!object.holds(at, word)) return 0;
    if (*reinterpret_cast<const std::uint32_t*>(at) & 1u) return std::size_t{last} + 1;
    ++last;
  }
}

}  // namespace

int public_name_in_object(const dl_phdr_info& info, const void* address, char* name, DWORD cap,
                          const void** start) {
  const loaded_object object{info};
  const ElfW(Phdr)* dynamic_segment = nullptr;
  for (int i = 0; i < info.dlpi_phnum; ++i)
    if (info.dlpi_phdr[i].p_type == PT_DYNAMIC) dynamic_segment = &info.dlpi_phdr[i];
  if (dynamic_segment == nullptr) return public_name_unreadable;
  const std::uintptr_t dynamic_at = info.dlpi_addr + dynamic_segment->p_vaddr;
  const std::size_t dynamic_count = dynamic_segment->p_memsz / sizeof(ElfW(Dyn));
  if (!object.holds(dynamic_at, dynamic_count * sizeof(ElfW(Dyn)))) return public_name_unreadable;

  ElfW(Addr) symbols_value = 0, strings_value = 0, hash_value = 0, gnu_hash_value = 0;
  std::size_t strings_size = 0;
  std::size_t entry_size = sizeof(ElfW(Sym));
  const auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(dynamic_at);
  for (std::size_t i = 0; i < dynamic_count && dynamic[i].d_tag != DT_NULL; ++i) {
    const ElfW(Dyn)& entry = dynamic[i];
    switch (entry.d_tag) {
      case DT_SYMTAB:
        symbols_value = entry.d_un.d_ptr;
        break;
      case DT_STRTAB:
        strings_value = entry.d_un.d_ptr;
        break;
      case DT_STRSZ:
        strings_size = entry.d_un.d_val;
        break;
      case DT_SYMENT:
        entry_size = entry.d_un.d_val;
        break;
      case DT_HASH:
        hash_value = entry.d_un.d_ptr;
        break;
      case DT_GNU_HASH:
        gnu_hash_value = entry.d_un.d_ptr;
        break;
      default:
        break;
    }
  }
  if (symbols_value == 0 || strings_value == 0 || strings_size == 0 ||
      entry_size != sizeof(ElfW(Sym))) {
    return public_name_unreadable;
  }
  const std::uintptr_t strings_at = object.address_of(strings_value, strings_size);
  std::size_t count = 0;
  if (hash_value != 0) {
    const std::uintptr_t hash_at = object.address_of(hash_value, 2 * sizeof(std::uint32_t));
    if (hash_at != 0) count = reinterpret_cast<const std::uint32_t*>(hash_at)[1];
  } else if (gnu_hash_value != 0) {
    const std::uintptr_t gnu_at = object.address_of(gnu_hash_value, 1);
    if (gnu_at != 0) count = gnu_hash_count(object, gnu_at);
  }
  const std::uintptr_t symbols_at = object.address_of(symbols_value, count * sizeof(ElfW(Sym)));
  if (strings_at == 0 || symbols_at == 0 || count == 0) return public_name_unreadable;

  // The defined public symbol that holds the address, else the nearest one below it.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(symbols_at);
  const ElfW(Sym)* holder = nullptr;
  const ElfW(Sym)* below = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const ElfW(Sym)& symbol = symbols[i];
    // The binding and type fields sit alike in 32-bit and 64-bit symbols.
    const int binding = ELF64_ST_BIND(symbol.st_info);
    if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
    if (ELF64_ST_TYPE(symbol.st_info) == STT_TLS) continue;
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS) continue;
    if (symbol.st_name == 0 || symbol.st_name >= strings_size) continue;
    const std::uintptr_t begin = info.dlpi_addr + symbol.st_value;
    if (begin > at) continue;
    const bool holds = symbol.st_size == 0 ? begin == at : at - begin < symbol.st_size;
    if (holds && (holder == nullptr || symbol.st_value > holder->st_value)) holder = &symbol;
    if (below == nullptr || symbol.st_value > below->st_value) below = &symbol;
  }
  const ElfW(Sym)* found = holder != nullptr ? holder : below;
  if (found == nullptr) return public_name_none;
  const char* text = reinterpret_cast<const char*>(strings_at) + found->st_name;
  copy_name_out(text, ::strnlen(text, strings_size - found->st_name), name, cap);
  if (start != nullptr) *start = reinterpret_cast<const void*>(info.dlpi_addr + found->st_value);
  return holder != nullptr ? public_name_exact : public_name_nearest;
}
#endif

namespace {

// The address a return goes to, without the mark of its instruction set: on 32-bit Arm a
// return address into Thumb code has bit 0 set, and backtrace() gives it with that bit clear.
std::uintptr_t return_target(const void* address) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
#if defined(__arm__)
  at &= ~std::uintptr_t{1};
#endif
  return at;
}

}  // namespace

std::uint16_t back_trace(const void* first, DWORD skip, DWORD count, void** frames, DWORD* hash) {
  constexpr int max_frames = 256;
  void* chain[max_frames];
  const auto got = static_cast<std::size_t>(std::max(::backtrace(chain, max_frames), 0));
  std::size_t at = 0;
  while (at < got && return_target(chain[at]) != return_target(first))
    ++at;
  at = std::min<std::size_t>(at + std::size_t{skip}, got);
  std::size_t n = std::min<std::size_t>(count, got - at);
  std::uintptr_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    frames[i] = chain[at + i];
    sum += reinterpret_cast<std::uintptr_t>(chain[at + i]);
  }
  if (hash != nullptr) *hash = static_cast<DWORD>(sum);
  return static_cast<std::uint16_t>(n);
}

}  // namespace plat
