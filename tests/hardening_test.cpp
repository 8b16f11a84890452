// The optimised Linux builds are hardened: this file is compiled with the flags every source of
// the build gets, and the built program is linked with full RELRO.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

#if BOOKDECODE_HARDENED

// The preprocessor settles these checks when this source is compiled; ADD_FAILURE does not stop
// the test, so one run names each protection that is missing.
TEST(Hardening, EverySourceIsCompiledWithTheProtections) {
#ifndef __SSP_STRONG__
  ADD_FAILURE() << "no -fstack-protector-strong";
#endif
#ifndef _FORTIFY_SOURCE
  ADD_FAILURE() << "no _FORTIFY_SOURCE";
#else
  EXPECT_EQ(_FORTIFY_SOURCE, BOOKDECODE_FORTIFY_LEVEL);
#endif
#if BOOKDECODE_CF_PROTECTION && !defined(__CET__)
  ADD_FAILURE() << "no -fcf-protection";
#endif
}

// Every relocation is made at start-up (BIND_NOW) and its table then made read-only (RELRO).
TEST(Hardening, TheProgramIsLinkedWithFullRelro) {
  std::ifstream in(BOOKDECODE_BINARY, std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ElfW(Ehdr) header;
  ASSERT_GE(image.size(), sizeof header);
  // Copied out rather than cast in place, because the string's bytes need not be aligned for an
  // ELF header.
  std::memcpy(&header, image.data(), sizeof header);
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_LE(header.e_phoff + header.e_phnum * sizeof(ElfW(Phdr)), image.size());

  // Both are needed: with RELRO alone, lazy binding still has to leave the PLT's part of the GOT
  // writable.
  bool relro = false;
  bool now = false;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    relro = relro || segment.p_type == PT_GNU_RELRO;
    if (segment.p_type != PT_DYNAMIC) continue;
    ASSERT_LE(segment.p_offset + segment.p_filesz, image.size());
    // Only whole entries are read: with 16-byte entries and 40 bytes, those at 0 and 16 are taken,
    // and 32 stops the loop since 48 exceeds 40.
    for (std::size_t at = 0; at + sizeof(ElfW(Dyn)) <= segment.p_filesz; at += sizeof(ElfW(Dyn))) {
      ElfW(Dyn) entry;
      std::memcpy(&entry, image.data() + segment.p_offset + at, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      // Linkers may record immediate binding as a tag of its own or as a bit in either flags
      // entry, so one of the three is enough.
      now = now || entry.d_tag == DT_BIND_NOW ||
            (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_BIND_NOW) != 0) ||
            (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NOW) != 0);
    }
  }
  EXPECT_TRUE(relro) << "no PT_GNU_RELRO segment in " << BOOKDECODE_BINARY;
  EXPECT_TRUE(now) << "no BIND_NOW in the dynamic section of " << BOOKDECODE_BINARY;
}

#else

// Keeps the test's name in unhardened builds, where it shows as skipped.
TEST(Hardening, EverySourceIsCompiledWithTheProtections) {
  GTEST_SKIP() << "not a hardened build: Debug, sanitized, BOOKDECODE_HARDENING=OFF or a "
                  "packager's build type, whose own flags decide";
}

#endif

}  // namespace
