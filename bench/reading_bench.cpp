// Microbenchmarks of list-directed READs in-process against the test backend: values per
// second for each shape of record, through the run-a-time reader and the byte-at-a-time one.
#include <benchmark/benchmark.h>

#include <string>

#include "diag/startup.h"
#include "pass/statements.h"
#include "platform/test_os.h"
#include "tests/support/runtime.h"
#include "units/reading.h"

namespace {

constexpr std::int32_t stdin_unit_alias = -32763;  // how the decoding pass names standard input

// One shape of input: the bytes of one value's records, repeated to make the stream.
struct value_shape {
  std::string records;  // every record one value takes, CR LF line ends
  int copies;           // values in the stream before it is started again
};

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

// Starts the run-time afresh on `input` as a redirected file, reading the chosen way.
void start_on(const std::string& input, bool byte_at_a_time) {
  reset_runtime();
  testos::set_stdin(testos::stdin_kind::file, input);
  start_up();
  byte_at_a_time_reading = byte_at_a_time;
}

// Times one READ of one character item per iteration. Range 0 selects the reader: 0 the
// run-a-time reader, 1 the byte-at-a-time one. The stream is rebuilt, untimed, when used up.
void read_values(benchmark::State& state, const value_shape& shape) {
  const std::string input = repeated(shape.records, static_cast<std::size_t>(shape.copies));
  const bool byte_at_a_time = state.range(0) != 0;
  int left = 0;
  char item = ' ';
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      start_on(input, byte_at_a_time);
      left = shape.copies;
      state.ResumeTiming();
    }
    intzf(stdin_unit_alias, nullptr, 0, nullptr, 0, 0);
    inchr(&item, 1, 1);
    if (indnf() != 0) {
      state.SkipWithError("a READ failed");
      break;
    }
    benchmark::DoNotOptimize(item);
    --left;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(shape.records.size()));
}

const value_shape plain_letter{"x\r\n", 100'000};
const value_shape quoted_value{"'hello, world'\r\n", 50'000};
const value_shape repeat_count{"3*x\r\n", 100'000};
const value_shape long_tail{"x " + std::string(64 * 1024, 'y') + "\r\n", 64};
const value_shape long_quoted{"'x" + repeated("ab, cd/ ", 8 * 1024) + "'\r\n", 64};
const value_shape long_unquoted{"x" + std::string(64 * 1024, 'y') + "\r\n", 64};
const value_shape blank_records{repeated("\r\n", 1000) + repeated("   \r\n", 1000) + "x\r\n", 64};

void plain(benchmark::State& state) {
  read_values(state, plain_letter);
}
void quoted(benchmark::State& state) {
  read_values(state, quoted_value);
}
void repeat(benchmark::State& state) {
  read_values(state, repeat_count);
}
void tail(benchmark::State& state) {
  read_values(state, long_tail);
}
void quoted_long(benchmark::State& state) {
  read_values(state, long_quoted);
}
void unquoted_long(benchmark::State& state) {
  read_values(state, long_unquoted);
}
void blanks(benchmark::State& state) {
  read_values(state, blank_records);
}

}  // namespace

BENCHMARK(plain)->ArgName("byte_at_a_time")->Arg(0)->Arg(1)->MinWarmUpTime(0.1);
BENCHMARK(quoted)->ArgName("byte_at_a_time")->Arg(0)->Arg(1)->MinWarmUpTime(0.1);
BENCHMARK(repeat)->ArgName("byte_at_a_time")->Arg(0)->Arg(1)->MinWarmUpTime(0.1);
BENCHMARK(tail)->ArgName("byte_at_a_time")->Arg(0)->Arg(1)->MinWarmUpTime(0.1);
BENCHMARK(quoted_long)->ArgName("byte_at_a_time")->Arg(0)->Arg(1)->MinWarmUpTime(0.1);
BENCHMARK(unquoted_long)->ArgName("byte_at_a_time")->Arg(0)->Arg(1)->MinWarmUpTime(0.1);
BENCHMARK(blanks)->ArgName("byte_at_a_time")->Arg(0)->Arg(1)->MinWarmUpTime(0.1);

BENCHMARK_MAIN();
