/* Times programs from their exec to their exit, in pairs that alternate which goes first:
 *
 *   exec_timer [-n PAIRS] [-w WARMUP] [-c CPU] [-i INPUT] [-o FILE] -- A [ARG...] -- B [ARG...]
 *
 * Each run forks first and lets the child wait on a pipe; the clock starts when the child is
 * released and stops when it has been reaped, so neither the fork nor the wait of a new
 * process for its first slice of the processor is timed. The child takes INPUT (default
 * /dev/null) as standard input and /dev/null as standard output, and runs on CPU (default: the
 * highest the process may use) while this process runs on another. Both ask for the highest
 * priority they may have (a nice value of -20 as root; as anyone else the priority stays as it
 * is). Pair i runs A then B when i is even, B then A when it is odd, so that a change of the
 * machine's load weighs on both alike.
 *
 * Prints one line per program: its median and mean in microseconds, then the ratio of the
 * medians of A to B and the median of the pairs' own ratios. With -o, every run's time in
 * microseconds goes to FILE, a pair a line (A B). Exit code 0, 1 when a run failed (a program
 * that ended with another status than its first run's, or by a signal), 2 on bad arguments. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { most_pairs = 100000 };

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The median of n values; sorts them. */
static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, compare);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

/* One run of argv: the time from its release to its exit in microseconds, its wait status in
 * *status; -1 when it could not be started. */
static double run_once(char** argv, const char* input, int cpu, int* status) {
  int gate[2];
  if (pipe(gate) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(gate[1]);
    pin(cpu);
    const int in = open(input, O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    close(in);
    close(out);
    char go;
    while (read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    close(gate[0]);
    execv(argv[0], argv);
    _exit(127);
  }
  close(gate[0]);
  const double start = now_us();
  while (write(gate[1], "", 1) < 0 && errno == EINTR) {
  }
  while (waitpid(child, status, 0) < 0 && errno == EINTR) {
  }
  const double end = now_us();
  close(gate[1]);
  return end - start;
}

/* The highest processor this process may run on, and a second one for itself. */
static int last_cpu(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return 0;
}

static int usage(void) {
  fprintf(stderr,
          "usage: exec_timer [-n PAIRS] [-w WARMUP] [-c CPU] [-i INPUT] [-o FILE] -- A [ARG...] "
          "-- B [ARG...]\n");
  return 2;
}

int main(int argc, char** argv) {
  int pairs = 500, warmup = 20, cpu = -1;
  const char* input = "/dev/null";
  const char* out_name = NULL;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return usage();
    if (strcmp(argv[i], "-n") == 0)
      pairs = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "-w") == 0)
      warmup = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "-c") == 0)
      cpu = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "-i") == 0)
      input = argv[i + 1];
    else if (strcmp(argv[i], "-o") == 0)
      out_name = argv[i + 1];
    else
      return usage();
  }
  if (i >= argc || pairs < 1 || pairs > most_pairs || warmup < 0) return usage();
  char** program[2];
  program[0] = argv + i + 1;
  int split = i + 1;
  while (split < argc && strcmp(argv[split], "--") != 0)
    ++split;
  if (split >= argc - 1 || split == i + 1) return usage();
  argv[split] = NULL;
  program[1] = argv + split + 1;

  if (cpu < 0) cpu = last_cpu();
  /* This process on the processor below the child's, so that neither waits for the other. */
  pin(cpu > 0 ? cpu - 1 : cpu + 1);
  if (setpriority(PRIO_PROCESS, 0, -20) != 0) errno = 0; /* not allowed: the priority stays */

  double* times[2] = {malloc(sizeof(double) * (size_t)pairs),
                      malloc(sizeof(double) * (size_t)pairs)};
  double* ratios = malloc(sizeof(double) * (size_t)pairs);
  if (!times[0] || !times[1] || !ratios) return 1;
  int expected[2] = {-1, -1};
  for (int round = -warmup; round < pairs; ++round) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const int which = (round & 1) ? 1 - k : k;
      int status = 0;
      t[which] = run_once(program[which], input, cpu, &status);
      if (t[which] < 0) {
        perror("exec_timer");
        return 1;
      }
      if (expected[which] < 0) expected[which] = status;
      if (status != expected[which] || WIFSIGNALED(status)) {
        fprintf(stderr, "exec_timer: %s ended with status %d, its first run with %d\n",
                program[which][0], status, expected[which]);
        return 1;
      }
    }
    if (round < 0) continue;
    times[0][round] = t[0];
    times[1][round] = t[1];
    ratios[round] = t[0] / t[1];
  }
  if (out_name != NULL) {
    FILE* out = fopen(out_name, "w");
    if (out == NULL) return 1;
    for (int r = 0; r < pairs; ++r)
      fprintf(out, "%.2f %.2f\n", times[0][r], times[1][r]);
    fclose(out);
  }
  double mean[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    for (int r = 0; r < pairs; ++r)
      mean[k] += times[k][r];
    mean[k] /= pairs;
  }
  const double m0 = median(times[0], pairs), m1 = median(times[1], pairs);
  printf("A %.1f us median, %.1f us mean:", m0, mean[0]);
  for (char** word = program[0]; *word != NULL; ++word)
    printf(" %s", *word);
  printf("\nB %.1f us median, %.1f us mean:", m1, mean[1]);
  for (char** word = program[1]; *word != NULL; ++word)
    printf(" %s", *word);
  printf("\n");
  printf("ratio of medians %.3f, median of pair ratios %.3f (%d pairs, CPU %d)\n", m0 / m1,
         median(ratios, pairs), pairs, cpu);
  return 0;
}
