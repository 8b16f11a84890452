// What the processor offers the run-time's vector scans. Not an operating-system call: the C
// library found it out at start-up, so asking costs no CPUID instruction (which a virtual
// machine traps).
#pragma once

namespace plat {

// Whether 32-byte AVX2 instructions may run here: the processor has them and the system saves
// their registers. False wherever that cannot be told without asking the processor itself.
bool cpu_has_avx2();

}  // namespace plat
