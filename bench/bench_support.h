// What the benchmark's parts share: the figures of a running process from
// /proc, and a program directory with a gateway's settings and the modem.
#ifndef VEXLO_BENCH_BENCH_SUPPORT_H_
#define VEXLO_BENCH_BENCH_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <functional>

#include "config/config.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {

using SteadyClock = std::chrono::steady_clock;

double Seconds(SteadyClock::duration d);

// Time on a CPU of a process's threads, in milliseconds: the scheduler's own
// nanosecond account of each thread (/proc/<pid>/task/<tid>/schedstat), since
// utime and stime come in 10 ms ticks, too coarse for an idle minute. Threads
// that ended are not counted; the programs measured keep theirs for the run.
double CpuMs(pid_t pid);

// Context switches of a process's threads, voluntary and not: each is one
// wake-up of a thread (or one preemption of a busy one, rare when idle).
long long ContextSwitches(pid_t pid);

// VmHWM, the peak resident set, in megabytes.
double PeakRssMb(pid_t pid);

// The process's own pages now (Private_Clean and Private_Dirty of
// /proc/<pid>/smaps_rollup), in megabytes: the resident set without the
// pages of files it shares with other processes, such as its libraries'
// code.
double PrivateMb(pid_t pid);

// `dir` as a gateway's program directory: its settings (the defaults, then
// `change`) and the modem linked as its com1.
void PrepareGateway(const testing::TempDir& dir, testing::AtModemSimulator* modem,
                    const std::function<void(GatewayConfig&)>& change = nullptr);

// `rows` waiting rows in the default database of `dir`, made when missing.
void InsertRows(const testing::TempDir& dir, int rows);

}  // namespace vexlo

#endif  // VEXLO_BENCH_BENCH_SUPPORT_H_
