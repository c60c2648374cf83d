/*
 * The release of the parked CPUs against a model of the two views of
 * memory: this CPU's (through its data cache) and the parked CPUs' (memory
 * itself, their caches off). A word moves between them only by a clean or
 * an invalidate of its line, so a missing or late maintenance step leaves
 * a CPU parked or a reply unseen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ARCH-arm/park.h"
#include "fake_regs.h"
#include "platform/rpi_park_release.h"
#include "platform/rpi_timer.h"

namespace {

struct Words
{
  uint32_t state[PARK_CPUS];
  uint32_t release;
  uint32_t slots[PARK_CPUS];
};

/* The loader's view (`cached`) and memory's; the parked CPUs see memory. */
struct Two_views
{
  Words cached{}, memory{};
  bool reacts[PARK_CPUS] = { true, true, true, true };
  std::vector<std::string> log;

  /// Each word of [begin, end) that lies in `cached`, by its index.
  template <typename F>
  void each_word(uintptr_t begin, uintptr_t end, F f)
  {
    auto *base = reinterpret_cast<uint32_t *>(&cached);
    for (unsigned i = 0; i < sizeof(Words) / 4; ++i)
      {
        uintptr_t a = reinterpret_cast<uintptr_t>(base + i);
        if (a >= begin && a < end)
          f(i);
      }
  }
  static std::string name(unsigned i)
  {
    if (i < PARK_CPUS)
      return "state " + std::to_string(i);
    if (i == PARK_CPUS)
      return "release";
    return "slot " + std::to_string(i - PARK_CPUS - 1);
  }
  uint32_t *word(Words &w, unsigned i) { return reinterpret_cast<uint32_t *>(&w) + i; }

  void clean(uintptr_t b, uintptr_t e)
  {
    each_word(b, e, [&](unsigned i) {
      *word(memory, i) = *word(cached, i);
      log.push_back("clean " + name(i));
    });
  }
  void invalidate(uintptr_t b, uintptr_t e)
  {
    each_word(b, e, [&](unsigned i) {
      *word(cached, i) = *word(memory, i);
      log.push_back("invalidate " + name(i));
    });
  }
  /// The parked CPUs wake: those that see a release address in memory
  /// leave the loop and report in at the pen, in memory.
  void event()
  {
    log.push_back("sev");
    for (unsigned cpu = 0; cpu < PARK_CPUS; ++cpu)
      if (reacts[cpu] && memory.state[cpu] == PARK_PARKED && memory.release)
        {
          memory.state[cpu] = PARK_LEFT;
          memory.slots[cpu] = PEN_ARRIVED;
        }
  }
};

Two_views *views;

struct Park_release : testing::Test
{
  Two_views v;
  Fake_regs timer;

  void SetUp() override { views = &v; }
  void TearDown() override { views = nullptr; }

  int release(uint32_t addr)
  {
    Park_port port{ timer, [](uintptr_t b, uintptr_t e) { views->clean(b, e); },
                    [](uintptr_t b, uintptr_t e) { views->invalidate(b, e); },
                    [] { views->event(); } };
    Park_words words{ v.cached.state, &v.cached.release, v.cached.slots };
    return release_parked_cpus(port, words, addr, 1000);
  }
};

}

TEST_F(Park_release, the_parked_cpus_see_the_release_and_are_seen_arriving)
{
  // CPUs 1 and 3 parked, as memory has it; the loader's view is stale.
  v.memory.state[1] = v.memory.state[3] = PARK_PARKED;
  EXPECT_EQ(release(0x2000000), -1);
  EXPECT_EQ(v.memory.release, 0x2000000u) << "in memory, where the parked CPUs read it";
  EXPECT_EQ(v.log,
            (std::vector<std::string>{ "invalidate state 0", "invalidate state 1",
                                       "invalidate state 2", "invalidate state 3", "clean release",
                                       "sev", "invalidate slot 1", "invalidate slot 3" }))
    << "states read from memory, the release cleaned before the event, each slot read from "
       "memory; CPUs 0 and 2 were not parked and are not waited for";
}

TEST_F(Park_release, a_cpu_that_does_not_reach_the_new_image_ends_the_wait)
{
  v.memory.state[0] = v.memory.state[2] = PARK_PARKED;
  v.reacts[2] = false;
  timer.queue(Rpi_timer_clo, { 0, 1 });
  timer.set(Rpi_timer_clo, 1000);
  EXPECT_EQ(release(0x2000000), 2);
}
