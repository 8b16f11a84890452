// Public names read from a loaded object's dynamic symbol table, on objects laid out here in
// memory, and the program's own linking: one file with no shared library and a symbol table.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix.h"

using namespace plat;

namespace {

// One object as a loader leaves it in memory: the dynamic section, the symbols with their
// names, both kinds of hash table and some code, in one loaded segment.
struct image {
  ElfW(Dyn) dynamic[8];
  ElfW(Sym) symbols[9];
  std::uint32_t hash[2 + 1 + 9];  // buckets, chains, one bucket, the chain words
  std::uint32_t gnu_hash[4 + 2 * sizeof(ElfW(Addr)) / 4 + 1 + 9];
  char strings[64];
  unsigned char code[64];
};

enum class table_kind { hash, gnu_hash, none };

struct symbol_case {
  const char* name;
  int offset;  // into code
  std::size_t size;
  unsigned char binding, type;
  bool defined;
};

// Symbol 0 is the null entry; symbol 8 lies beyond the count that both hash tables give.
// "twin" begins where "second" does, and comes after it in the table.
const symbol_case symbol_cases[] = {
    {"hidden", 0, 4, STB_LOCAL, STT_FUNC, true}, {"undefined", 0, 0, STB_GLOBAL, STT_FUNC, false},
    {"first", 8, 8, STB_GLOBAL, STT_FUNC, true}, {"zero", 20, 0, STB_GLOBAL, STT_NOTYPE, true},
    {"second", 32, 4, STB_WEAK, STT_FUNC, true}, {"twin", 32, 4, STB_GLOBAL, STT_FUNC, true},
    {"tls", 40, 8, STB_GLOBAL, STT_TLS, true},   {"beyond", 48, 4, STB_GLOBAL, STT_FUNC, true},
};
constexpr std::uint32_t counted = 8;       // symbols the hash tables cover
constexpr std::uint32_t first_hashed = 3;  // the GNU table hashes symbols 3 to 7

struct fake_object {
  image bytes{};
  ElfW(Phdr) headers[2]{};
  dl_phdr_info info{};

  // Entries hold addresses when `absolute`, else offsets from the object's start.
  fake_object(table_kind table, bool absolute, bool with_dynamic = true,
              std::size_t entry_size = sizeof(ElfW(Sym))) {
    const auto base = reinterpret_cast<std::uintptr_t>(&bytes);
    auto at = [&](const void* part) {
      const auto offset = reinterpret_cast<std::uintptr_t>(part) - base;
      return static_cast<ElfW(Addr)>(absolute ? base + offset : offset);
    };
    std::size_t used = 1;
    for (std::size_t i = 0; i < std::size(symbol_cases); ++i) {
      const symbol_case& s = symbol_cases[i];
      ElfW(Sym)& symbol = bytes.symbols[i + 1];
      symbol.st_name = static_cast<ElfW(Word)>(used);
      std::memcpy(bytes.strings + used, s.name, std::strlen(s.name) + 1);
      used += std::strlen(s.name) + 1;
      symbol.st_info = static_cast<unsigned char>((s.binding << 4) | s.type);
      symbol.st_shndx = s.defined ? 1 : SHN_UNDEF;
      symbol.st_value = s.defined ? offsetof(image, code) + static_cast<std::size_t>(s.offset) : 0;
      symbol.st_size = s.size;
    }
    bytes.hash[0] = 1;
    bytes.hash[1] = counted;
    // GNU table: one bucket, a bloom word, then the chain of symbols 3 to 7, the last marked.
    std::uint32_t* gnu = bytes.gnu_hash;
    gnu[0] = 1;
    gnu[1] = first_hashed;
    gnu[2] = 1;
    std::uint32_t* bucket = gnu + 4 + sizeof(ElfW(Addr)) / 4;
    bucket[0] = first_hashed;
    for (std::uint32_t i = first_hashed; i < counted; ++i)
      bucket[1 + i - first_hashed] = (i + 1 == counted) ? 1u : 0u;

    int n = 0;
    bytes.dynamic[n++] = {DT_SYMTAB, {at(bytes.symbols)}};
    bytes.dynamic[n++] = {DT_STRTAB, {at(bytes.strings)}};
    bytes.dynamic[n++] = {DT_STRSZ, {sizeof bytes.strings}};
    bytes.dynamic[n++] = {DT_SYMENT, {entry_size}};
    if (table == table_kind::hash) bytes.dynamic[n++] = {DT_HASH, {at(bytes.hash)}};
    if (table == table_kind::gnu_hash) bytes.dynamic[n++] = {DT_GNU_HASH, {at(bytes.gnu_hash)}};
    bytes.dynamic[n++] = {DT_NULL, {0}};

    headers[0].p_type = PT_LOAD;
    headers[0].p_memsz = sizeof bytes;
    headers[1].p_type = PT_DYNAMIC;
    headers[1].p_vaddr = offsetof(image, dynamic);
    headers[1].p_memsz = sizeof bytes.dynamic;
    info.dlpi_addr = base;
    info.dlpi_phdr = headers;
    info.dlpi_phnum = with_dynamic ? 2 : 1;
  }

  fake_object(const fake_object&) = delete;  // the headers point into the object itself
  fake_object& operator=(const fake_object&) = delete;

  const void* code(int offset) const { return bytes.code + offset; }
};

struct lookup {
  int result;
  std::string name;
  const void* start;
};

lookup look_up(const fake_object& object, int offset, DWORD cap = 32) {
  char name[32] = "unchanged";
  const void* start = nullptr;
  int result = public_name_in_object(object.info, object.code(offset), name, cap, &start);
  return {result, result > public_name_none ? std::string(name) : std::string(), start};
}

TEST(PublicNames, TheHolderOrTheNearestNameBelowIsFoundWithEitherHashTable) {
  struct row {
    int offset;
    int result;
    const char* name;
    int start;
  };
  const row rows[] = {
      {2, public_name_none, "", 0},  // only a local symbol holds it
      {8, public_name_exact, "first", 8},
      {15, public_name_exact, "first", 8},
      {16, public_name_nearest, "first", 8},  // just past its end
      {20, public_name_exact, "zero", 20},    // a symbol without size at its address
      {21, public_name_nearest, "zero", 20},
      {32, public_name_exact, "second", 32},    // of two at one address, the first
      {33, public_name_exact, "second", 32},    // weak symbols count
      {44, public_name_nearest, "second", 32},  // thread-local symbols do not
      {50, public_name_nearest, "second", 32},  // nor symbols beyond the table's count
  };
  for (table_kind table : {table_kind::hash, table_kind::gnu_hash}) {
    for (bool absolute : {true, false}) {
      const fake_object object(table, absolute);
      for (const row& r : rows) {
        const lookup got = look_up(object, r.offset);
        const std::string where = "offset " + std::to_string(r.offset) +
                                  (table == table_kind::hash ? " hash" : " gnu hash") +
                                  (absolute ? " addresses" : " offsets");
        EXPECT_EQ(got.result, r.result) << where;
        if (r.result == public_name_none) continue;
        EXPECT_EQ(got.name, r.name) << where;
        EXPECT_EQ(got.start, object.code(r.start)) << where;
      }
    }
  }
}

TEST(PublicNames, ANameLongerThanTheRoomIsCut) {
  const fake_object object(table_kind::gnu_hash, true);
  EXPECT_EQ(look_up(object, 9, 4).name, "fir");
}

TEST(PublicNames, AnObjectWithoutUsableTablesIsUnreadable) {
  struct row {
    const char* what;
    fake_object object;
  };
  const row rows[] = {
      {"no dynamic section", fake_object(table_kind::gnu_hash, true, false)},
      {"no hash table", fake_object(table_kind::none, true)},
      {"foreign symbol size", fake_object(table_kind::hash, true, true, sizeof(ElfW(Sym)) + 8)},
  };
  for (const row& r : rows)
    EXPECT_EQ(look_up(r.object, 9).result, public_name_unreadable) << r.what;
}

std::vector<char> read_whole(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
T read_at(const std::vector<char>& file, std::size_t offset) {
  T value{};
  if (offset + sizeof value <= file.size()) std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// The built program is position-independent (loaded at a random address each run); linked
// statically it asks for no loader and no shared library, otherwise for both.
TEST(PublicNames, TheProgramIsPositionIndependentAndStaticWhenBuiltSo) {
  const std::vector<char> file = read_whole(BOOKDECODE_BINARY);
  const auto header = read_at<ElfW(Ehdr)>(file, 0);
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(header.e_type, ET_DYN);
  bool loader = false;
  int needed = 0;
  bool pie = false;
  bool dynamic = false;
  for (int i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<ElfW(Phdr)>(
        file, header.e_phoff + static_cast<std::size_t>(i) * sizeof(ElfW(Phdr)));
    if (segment.p_type == PT_INTERP) loader = true;
    if (segment.p_type != PT_DYNAMIC) continue;
    dynamic = true;
    for (std::size_t at = segment.p_offset;
         at + sizeof(ElfW(Dyn)) <= segment.p_offset + segment.p_filesz; at += sizeof(ElfW(Dyn))) {
      const auto entry = read_at<ElfW(Dyn)>(file, at);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) ++needed;
      if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE)) pie = true;
    }
  }
  EXPECT_TRUE(dynamic);  // the symbol table the traceback reads hangs from it
  EXPECT_TRUE(pie);
  if (BOOKDECODE_STATIC_PIE) {
    EXPECT_FALSE(loader);
    EXPECT_EQ(needed, 0);
  } else {
    EXPECT_TRUE(loader);
    EXPECT_GT(needed, 0);
  }
}

}  // namespace
