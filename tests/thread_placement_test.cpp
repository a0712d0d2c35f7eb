// A helper thread starts off its maker's core and is then free again, and a
// thread request holds to the cores the process may run on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "thread_placement.h"
#include "zenk_stream.h"

#if defined(__linux__)

namespace {

cpu_set_t AffinityOf(pthread_t thread) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    EXPECT_EQ(pthread_getaffinity_np(thread, sizeof cores, &cores), 0);
    return cores;
}

TEST(ThreadPlacementTest, HelperStartsOffItsMakersCoreAndIsThenFree) {
    const cpu_set_t allowed = AffinityOf(pthread_self());
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two cores";

    // The core noted is the maker's where it ran on it both before and after.
    std::optional<ThreadPlacement> placement;
    int makersCore = -1;
    for (int tries = 0; tries < 1000 && makersCore < 0; ++tries) {
        const int before = sched_getcpu();
        placement.emplace();
        if (sched_getcpu() == before) makersCore = before;
    }
    ASSERT_GE(makersCore, 0);

    std::promise<void> placed;
    cpu_set_t startedOn;
    int coreAtStart = -1;
    cpu_set_t released;
    std::thread helper([&, placedFuture = placed.get_future()]() mutable {
        placedFuture.wait();
        startedOn = AffinityOf(pthread_self());
        coreAtStart = sched_getcpu();
        placement->Release();
        released = AffinityOf(pthread_self());
    });
    placement->StartAway(helper);
    placed.set_value();
    helper.join();

    cpu_set_t away = allowed;
    CPU_CLR(makersCore, &away);
    EXPECT_TRUE(CPU_EQUAL(&startedOn, &away));
    EXPECT_NE(coreAtStart, makersCore);
    EXPECT_TRUE(CPU_EQUAL(&released, &allowed));
}

// Asked first in a child that may run on one core only: every request, every
// core's included, gets one thread there.
TEST(ThreadPlacementTest, RequestHoldsToTheCoresOfTheAffinityMask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) std::_Exit(2);
            const bool held = CoresToRunOn() == 1 && PackThreadCount(0) == 1 && PackThreadCount(8) == 1 &&
                              PackThreadCount(kMaxPackThreads) == 1;
            std::_Exit(held ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

#endif
