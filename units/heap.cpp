// Heap blocks from the process heap.
#include "units/heap.h"

heap_state run_time_heap;

void reset_heap() {
  run_time_heap = {};
}

namespace {

// The process heap, also before start-up has taken it.
plat::HANDLE heap() {
  return process_heap != nullptr ? process_heap : plat::os->GetProcessHeap();
}

}  // namespace

void take_process_heap() {
  process_heap = plat::os->GetProcessHeap();
}

void* heap_alloc(std::size_t bytes) {
  return plat::os->HeapAlloc(heap(), 0, bytes);
}

void heap_free(void* block) {
  if (block != nullptr) plat::os->HeapFree(heap(), 0, block);
}
