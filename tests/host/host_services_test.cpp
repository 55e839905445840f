// The host's suites, iteration services and worlds, reached the way a module
// reaches them: through the basic suite of a Host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "refhost/host.h"
#include "refhost/world.h"

namespace ostrel::refhost {
namespace {

// Acquires a suite and casts its table to the type the caller names; the two must agree, as
// nothing checks it. The acquisition stays counted until the caller releases it, so tests that
// look at the balance have to do that.
template <typename Suite>
const Suite* acquire(Host& host, const char* name, A_long version) {
  const void* suite = nullptr;
  EXPECT_EQ(host.basic_suite()->AcquireSuite(name, version, &suite), PF_Err_NONE) << name;
  return static_cast<const Suite*>(suite);
}

struct SuiteCase {
  const char* name;
  A_long version;
};

class SuiteTableTest : public testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteTableTest, HandsOutCountsAndRefuses) {
  const SuiteCase c = GetParam();
  Host host;
  SPBasicSuite* basic = host.basic_suite();
  const void* suite = nullptr;
  ASSERT_EQ(basic->AcquireSuite(c.name, c.version, &suite), PF_Err_NONE);
  EXPECT_NE(suite, nullptr);
  const void* again = nullptr;
  // Acquiring twice must give the same table but count twice, so one release still leaves the host
  // unbalanced and only the second settles it.
  ASSERT_EQ(basic->AcquireSuite(c.name, c.version, &again), PF_Err_NONE);
  EXPECT_EQ(again, suite);
  EXPECT_EQ(basic->ReleaseSuite(c.name, c.version), PF_Err_NONE);
  EXPECT_FALSE(host.suites_balanced());
  EXPECT_EQ(basic->ReleaseSuite(c.name, c.version), PF_Err_NONE);
  EXPECT_TRUE(host.suites_balanced());

  // Another version of the same name is not handed out.
  const void* other = &again;
  EXPECT_NE(basic->AcquireSuite(c.name, c.version + 1, &other), PF_Err_NONE);
  EXPECT_EQ(other, nullptr);

  Faults f;
  // Refuses the very version that was handed out above, to show that a staged fault overrides a
  // suite the host has.
  f.refused_suites.push_back({c.name, c.version});
  host.set_faults(f);
  const void* refused = &again;
  EXPECT_EQ(basic->AcquireSuite(c.name, c.version, &refused), kSuiteUnavailable);
  EXPECT_EQ(refused, nullptr);

  const SuiteCounts counts = host.suite_counts(c.name, c.version);
  // Refused calls do not count as acquisitions, so the two successful ones still match the two
  // releases.
  EXPECT_EQ(counts.acquired, 2);
  EXPECT_EQ(counts.released, 2);
  EXPECT_EQ(counts.refused, 1);
  // Asked without a version, the count adds up the name: one refusal for version + 1 and one for
  // the staged fault.
  EXPECT_EQ(host.suite_counts(c.name).refused, 2);  // both versions
  EXPECT_TRUE(host.suites_balanced());
}

INSTANTIATE_TEST_SUITE_P(
    AllSuites, SuiteTableTest,
    testing::Values(SuiteCase{kPFANSISuite, kPFANSISuiteVersion1}, SuiteCase{kPFWorldSuite, kPFWorldSuiteVersion2},
                    SuiteCase{kPFIterate8Suite, kPFIterate8SuiteVersion2},
                    SuiteCase{kPFIterate16Suite, kPFIterate16SuiteVersion2},
                    SuiteCase{kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1}),
    [](const testing::TestParamInfo<SuiteCase>& suite_case) {
      // gtest accepts no spaces in test names, and the suite names contain them.
      std::string n = suite_case.param.name;
      for (char& ch : n) {
        if (ch == ' ') ch = '_';
      }
      return n;
    });

TEST(BasicSuite, UnknownNamesAndNullOutputAreRefused) {
  Host host;
  const void* suite = &host;
  // The trailing space makes this a different name: names are matched exactly. suite starts
  // non-null so that the clearing can be seen.
  EXPECT_EQ(host.basic_suite()->AcquireSuite("PF Iterate8 Suite ", 2, &suite), kSuiteUnavailable);
  EXPECT_EQ(suite, nullptr);
  // With nowhere to put the table the call must fail, and must not count as an acquisition that
  // nobody could release.
  EXPECT_NE(host.basic_suite()->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, nullptr), PF_Err_NONE);
  EXPECT_EQ(host.suite_counts(kPFWorldSuite).acquired, 0);
}

// Four threads of 200 rounds make 800 of each call. A lost update in the counters or the log would
// leave a smaller number.
TEST(BasicSuite, CountsStayExactUnderConcurrentUse) {
  Host host(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&host] {
      for (int i = 0; i < 200; ++i) {
        const void* s = nullptr;
        host.basic_suite()->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2, &s);
        host.basic_suite()->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(host.suite_counts(kPFIterate8Suite).acquired, 800);
  EXPECT_EQ(host.suite_counts(kPFIterate8Suite).released, 800);
  EXPECT_EQ(host.log().count(CallKind::AcquireSuite), 800u);
}

// A suite function takes no host argument, so the table it was reached through has to identify the
// host. The tables must therefore differ, and each run must appear in its own host's log with that
// host's thread count.
TEST(BasicSuite, EachHostAnswersThroughItsOwnTables) {
  Host one(1);
  Host three(3);
  auto* it1 = acquire<PF_Iterate8Suite2>(one, kPFIterate8Suite, kPFIterate8SuiteVersion2);
  auto* it3 = acquire<PF_Iterate8Suite2>(three, kPFIterate8Suite, kPFIterate8SuiteVersion2);
  ASSERT_NE(it1, it3);
  auto noop = [](void*, A_long, A_long, A_long) -> PF_Err { return PF_Err_NONE; };
  // The later host is called first and with another count, so that a mix-up of the two would show
  // in the counts as well as in the threads.
  EXPECT_EQ(it3->iterate_generic(5, nullptr, noop), PF_Err_NONE);
  EXPECT_EQ(it1->iterate_generic(4, nullptr, noop), PF_Err_NONE);
  const auto runs1 = one.log().of(CallKind::IterateGeneric);
  const auto runs3 = three.log().of(CallKind::IterateGeneric);
  ASSERT_EQ(runs1.size(), 1u);
  ASSERT_EQ(runs3.size(), 1u);
  EXPECT_EQ(runs1[0].count, 4);
  EXPECT_EQ(runs1[0].threads, 1);
  EXPECT_EQ(runs3[0].count, 5);
  EXPECT_EQ(runs3[0].threads, 3);
}

// The iteration functions this host does not offer are there, and stop the
// process with their name when a module calls them.
TEST(IterationSuites, FunctionsNotOfferedStopTheProcessByName) {
  Host host;
  auto* it8 = acquire<PF_Iterate8Suite2>(host, kPFIterate8Suite, kPFIterate8SuiteVersion2);
  auto* it16 = acquire<PF_iterate16Suite2>(host, kPFIterate16Suite, kPFIterate16SuiteVersion2);
  auto* itf = acquire<PF_iterateFloatSuite1>(host, kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1);
  ASSERT_TRUE(it8 != nullptr && it16 != nullptr && itf != nullptr);
  // This style starts the test program afresh for each death test instead of carrying on in a bare
  // fork, which matters in a process that may already run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PF_InData in{};
  // The null arguments do not matter: the call is expected to end the process with the function's
  // name and never use them.
  EXPECT_DEATH(it8->iterate_lut(&in, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
               "called iterate_lut of \"PF Iterate8 Suite\"");
  EXPECT_DEATH(it8->iterate_origin_non_clip_src(&in, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
               "called iterate_origin_non_clip_src of \"PF Iterate8 Suite\"");
  EXPECT_DEATH(it16->iterate_origin_non_clip_src(&in, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
               "called iterate_origin_non_clip_src of \"PF iterate16 Suite\"");
  EXPECT_DEATH(itf->iterate_origin_non_clip_src(&in, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
               "called iterate_origin_non_clip_src of \"PF iterateFloat Suite\"");
  host.basic_suite()->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  host.basic_suite()->ReleaseSuite(kPFIterate16Suite, kPFIterate16SuiteVersion2);
  host.basic_suite()->ReleaseSuite(kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1);
}

TEST(AnsiSuite, SprintfStopsAtTheReturnMessageSize) {
  Host host;
  auto* ansi = acquire<PF_ANSICallbacksSuite1>(host, kPFANSISuite, kPFANSISuiteVersion1);
  constexpr std::size_t kReturnMsg = sizeof(PF_OutData::return_msg);
  // Sixteen bytes longer than the message and filled with 'x', so that a write past the limit
  // shows without leaving the buffer.
  char buffer[kReturnMsg + 16];
  std::memset(buffer, 'x', sizeof buffer);
  const std::string long_text(400, 'a');
  // "v1.0 " and 400 letters make 405 characters. The text must be cut so that the last byte within
  // the limit is the terminator and the one before it still a letter.
  ansi->sprintf(buffer, "v%d.%d %s", 1, 0, long_text.c_str());
  EXPECT_EQ(std::strncmp(buffer, "v1.0 aaa", 8), 0);
  EXPECT_EQ(buffer[kReturnMsg - 2], 'a');
  EXPECT_EQ(buffer[kReturnMsg - 1], '\0');
  EXPECT_EQ(buffer[kReturnMsg], 'x');  // nothing written past the message
  EXPECT_EQ(ansi->sqrt(2.0), std::sqrt(2.0));
  EXPECT_EQ(ansi->atan2(1.0, -1.0), std::atan2(1.0, -1.0));
}

// Captures nest by scope: a record goes to the innermost capture of the thread that adds it, and
// the outer one takes over again when the inner ends.
TEST(CallCapture, KeepsItsOwnThreadsRecordsEvenWithTheLogOff) {
  CallLog log;
  log.set_enabled(false);
  CallCapture outer;
  log.add(CallRecord{CallKind::Abort});
  {
    CallCapture inner;
    log.add(CallRecord{CallKind::Progress});
    // Joined at once, so the record has surely been added by the time the inner capture is looked
    // at.
    std::thread([&] { log.add(CallRecord{CallKind::Iterate}); }).join();  // another thread's: not kept
    ASSERT_EQ(inner.records().size(), 1u);
    EXPECT_EQ(inner.records()[0].kind, CallKind::Progress);
  }
  log.add(CallRecord{CallKind::IterateGeneric});
  // Two records and not three: the one the inner capture took is not passed on to the outer.
  ASSERT_EQ(outer.records().size(), 2u);
  EXPECT_EQ(outer.records()[0].kind, CallKind::Abort);
  EXPECT_EQ(outer.records()[1].kind, CallKind::IterateGeneric);
  // The captures were filled while the disabled log itself stayed empty.
  EXPECT_TRUE(log.records().empty());
}

TEST(WorldSuite, FormatsAndPrivateWorlds) {
  Host host;
  auto* ws = acquire<PF_WorldSuite2>(host, kPFWorldSuite, kPFWorldSuiteVersion2);
  const struct {
    Depth depth;
    PF_PixelFormat format;
  } cases[] = {{Depth::k8, PF_PixelFormat_ARGB32},
               {Depth::k16, PF_PixelFormat_ARGB64},
               {Depth::kFloat, PF_PixelFormat_ARGB128}};
  for (const auto& c : cases) {
    World w(c.depth, 3, 2);
    // A module may copy the record by value, so the format must be found from the copy's contents
    // and not from the address of the original.
    PF_EffectWorld copy = *w.get();  // a copy of the record keeps its format
    PF_PixelFormat f = PF_PixelFormat_INVALID;
    EXPECT_EQ(ws->PF_GetPixelFormat(&copy, &f), PF_Err_NONE);
    EXPECT_EQ(f, c.format);
    // The deep flag marks 16 bits only. It is clear for both 8-bit and float worlds, so it cannot
    // tell those two apart.
    EXPECT_EQ((copy.world_flags & PF_WorldFlag_DEEP) != 0, c.depth == Depth::k16);

    PF_EffectWorld made{};
    ASSERT_EQ(ws->PF_NewWorld(nullptr, 5, 4, 1, c.format, &made), PF_Err_NONE);
    EXPECT_EQ(host.live_worlds(), 1);
    EXPECT_EQ(made.width, 5);
    EXPECT_EQ(made.height, 4);
    // Worlds made by the suite have no padding: at 16 bits a row of 5 pixels takes 40 bytes.
    EXPECT_EQ(made.rowbytes, static_cast<A_long>(5 * pixel_bytes(c.depth)));
    EXPECT_EQ(ws->PF_GetPixelFormat(&made, &f), PF_Err_NONE);
    EXPECT_EQ(f, c.format);
    const auto* bytes = reinterpret_cast<const unsigned char*>(made.data);
    // The new world was asked for cleared, and with no padding its rows times rowbytes cover the
    // whole block.
    EXPECT_EQ(std::count(bytes, bytes + made.rowbytes * 4, 0), made.rowbytes * 4);
    EXPECT_EQ(ws->PF_DisposeWorld(nullptr, &made), PF_Err_NONE);
    EXPECT_EQ(host.live_worlds(), 0);
  }
  // A world the suite did not make is not the suite's to dispose.
  World foreign(Depth::k8, 2, 2);
  // The copy describes real pixels, but they belong to foreign, which frees them itself; a
  // successful dispose here would free them twice.
  PF_EffectWorld copy = *foreign.get();
  EXPECT_EQ(ws->PF_DisposeWorld(nullptr, &copy), PF_Err_BAD_CALLBACK_PARAM);
  PF_EffectWorld bad{};
  EXPECT_EQ(ws->PF_NewWorld(nullptr, 2, 2, 1, PF_PixelFormat_INVALID, &bad), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(World, PaddedRowsAreZeroAndKeepTheirStride) {
  // Three 16-bit pixels take 24 bytes, and 10 bytes of padding make a stride of 34.
  World w(Depth::k16, 3, 2, 3 * 8 + 10);
  EXPECT_EQ(w.rowbytes(), 34);
  EXPECT_EQ(w.get()->world_flags & PF_WorldFlag_DEEP, PF_WorldFlag_DEEP);
  w.at<PF_Pixel16>(2, 1) = {1, 2, 3, 4};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(w.get()->data);
  // A 16-bit channel is read here by its low byte, which comes first on a little-endian machine.
  // Blue lies 6 bytes into the pixel, hence 22 below.
  EXPECT_EQ(raw[34 + 16], 1);  // second row starts rowbytes in, pixel 2 at 16 bytes
  EXPECT_EQ(raw[34 + 22], 4);
  EXPECT_THROW(World(Depth::k8, 4, 1, 3), std::invalid_argument);     // row does not fit
  // 18 bytes would hold the 16-byte pixel, but a stride that is no multiple of 4 would misalign
  // the floats of a following row.
  EXPECT_THROW(World(Depth::kFloat, 1, 1, 18), std::invalid_argument);  // misaligned floats
  // A world without pixels is valid and has no data, so code that gets one must not take a null
  // pointer for a failure.
  World empty(Depth::k8, 0, 0);
  EXPECT_TRUE(empty.valid());
  EXPECT_EQ(empty.get()->data, nullptr);
}

// With reuse on, a frame-sized block comes back for the next world of its size,
// and that world starts all zero like a fresh one.
TEST(World, ReusedFrameMemoryStartsZero) {
  reuse_frame_memory();
  constexpr A_long kWidth = 1024;
  constexpr A_long kHeight = 300;  // 1.2 MB at 8 bits: a kept size
  const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * sizeof(PF_Pixel8);
  const void* first = nullptr;
  {
    World w(Depth::k8, kWidth, kHeight);
    first = w.get()->data;
    // Dirties the whole block before it is given back, so that stale bytes would show if the next
    // world were not cleared.
    std::memset(w.get()->data, 0xAB, bytes);
  }
  World again(Depth::k8, kWidth, kHeight);
  // first is kept as an address for comparison only; its block went back when the inner scope
  // ended.
  EXPECT_EQ(again.get()->data, first);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(again.get()->data);
  EXPECT_TRUE(std::all_of(raw, raw + bytes, [](std::uint8_t b) { return b == 0; }));
  // One more row is a different size, and the kept block is in use by again, so this world needs
  // memory of its own.
  World other(Depth::k8, kWidth, kHeight + 1);
  EXPECT_NE(other.get()->data, first);
}

TEST(World, DownsampledSizeAndPixels) {
  // 1921 at 1/2 is 960.5, which rounds up to 961.
  EXPECT_EQ(downsampled_size(1921, 1, {1, 2}, {1, 1}).width, 961);
  // 0.25 + 0.5 is cut to 0 and then raised to 1: a layer never shrinks to nothing.
  EXPECT_EQ(downsampled_size(1, 1, {1, 4}, {1, 4}).width, 1);
  // A zero denominator is taken as no downsampling, so the width stays 10 instead of being divided
  // by zero.
  EXPECT_EQ(downsampled_size(10, 10, {1, 0}, {1, 3}).width, 10);
  EXPECT_EQ(downsampled_size(10, 10, {1, 0}, {1, 3}).height, 3);  // trunc(3.33 + 0.5)

  World full(Depth::k8, 5, 3);
  for (A_long y = 0; y < 3; ++y) {
    // Red holds the column and green the row, so a sampled pixel tells which source pixel it came
    // from.
    for (A_long x = 0; x < 5; ++x) full.at<PF_Pixel8>(x, y) = {255, static_cast<A_u_char>(x), static_cast<A_u_char>(y), 0};
  }
  // 5 wide at 1/2: W = 3, X -> floor((X + 0.5) * 2) = 1, 3, 5 -> capped at 4.
  // 3 high at 2/3: H = 2, Y -> floor((Y + 0.5) * 1.5) = 0, 2.
  World half = downsample(full, {1, 2}, {2, 3});
  ASSERT_EQ(half.width(), 3);
  ASSERT_EQ(half.height(), 2);
  const A_u_char xs[] = {1, 3, 4};
  const A_u_char ys[] = {0, 2};
  for (A_long y = 0; y < 2; ++y) {
    for (A_long x = 0; x < 3; ++x) {
      EXPECT_EQ(half.at<PF_Pixel8>(x, y).red, xs[x]);
      EXPECT_EQ(half.at<PF_Pixel8>(x, y).green, ys[y]);
    }
  }
}

// --- iterate_generic ------------------------------------------------------------

struct GenericRun {
  // One counter per index. The vector gets its size in the constructor and keeps it, since atomics
  // can be neither copied nor moved.
  std::vector<std::atomic<int>> hits;
  std::atomic<int> bad_args{0};
  // The highest thread number seen; it stays -1 when no index ran, which still passes the check
  // that it is below the thread count.
  std::atomic<int> worker_max{-1};
  A_long count;
  explicit GenericRun(A_long n) : hits(static_cast<std::size_t>(n)), count(n) {}
};

PF_Err count_index(void* refcon, A_long thread, A_long i, A_long count) {
  auto* run = static_cast<GenericRun*>(refcon);
  // Checked before hits is indexed, so a wrong index is counted and does not write outside the
  // vector.
  if (count != run->count || i < 0 || i >= count) {
    ++run->bad_args;
    return PF_Err_NONE;
  }
  ++run->hits[static_cast<std::size_t>(i)];
  int seen = run->worker_max.load();
  // Raises the maximum without a lock. A failed exchange reloads seen with the current value, so
  // the loop ends once this thread has stored its number or another has stored one at least as
  // high.
  while (thread > seen && !run->worker_max.compare_exchange_weak(seen, thread)) {
  }
  return PF_Err_NONE;
}

class IterateGenericTest : public testing::TestWithParam<int> {};

TEST_P(IterateGenericTest, RunsEveryIndexExactlyOnce) {
  const int threads = GetParam();
  Host host(threads);
  auto* it = acquire<PF_Iterate8Suite2>(host, kPFIterate8Suite, kPFIterate8SuiteVersion2);
  // The counts include none at all, fewer than the threads, and far more than the threads, where
  // uneven splitting could skip or repeat an index.
  for (A_long count : {0, 1, 7, 64, 1000}) {
    GenericRun run(count);
    EXPECT_EQ(it->iterate_generic(count, &run, &count_index), PF_Err_NONE);
    EXPECT_EQ(run.bad_args, 0);
    for (A_long i = 0; i < count; ++i) EXPECT_EQ(run.hits[static_cast<std::size_t>(i)], 1) << i;
    EXPECT_LT(run.worker_max, threads);
  }
}

TEST_P(IterateGenericTest, AnswersTheLowestFailingIndex) {
  Host host(GetParam());
  auto fail_some = [](void*, A_long, A_long i, A_long) -> PF_Err {
    // Three indexes fail with different codes. Index 80 or 99 may be reached first on another
    // thread, but the answer must still be 7, from index 37.
    return i == 37 ? 7 : (i == 80 ? 9 : (i == 99 ? 11 : PF_Err_NONE));
  };
  EXPECT_EQ(host.iterate_generic(100, nullptr, fail_some), 7);
  // A negative count and a null function are refused, whereas a count of 0 is a successful run of
  // nothing.
  EXPECT_EQ(host.iterate_generic(-1, nullptr, fail_some), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.iterate_generic(3, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_P(IterateGenericTest, StagedFailureRunsExactlyThePrefixAsked) {
  Host host(GetParam());
  // Of 20 indexes, 0 stops before the first, 5 runs indexes 0 to 4, and 40 is more than there are,
  // so all 20 run. The staged code is answered in each case, even after a complete run.
  for (A_long runs : {0, 5, 40}) {
    Faults f;
    f.iterate_generic = PF_Interrupt_CANCEL;
    f.iterate_generic_runs = runs;
    host.set_faults(f);
    GenericRun run(20);
    EXPECT_EQ(host.iterate_generic(20, &run, &count_index), PF_Interrupt_CANCEL);
    for (A_long i = 0; i < 20; ++i) EXPECT_EQ(run.hits[static_cast<std::size_t>(i)], i < runs ? 1 : 0) << i;
  }
  // Without the faults the same host must run normally again.
  host.clear_faults();
  GenericRun run(3);
  EXPECT_EQ(host.iterate_generic(3, &run, &count_index), PF_Err_NONE);
}

INSTANTIATE_TEST_SUITE_P(Threads, IterateGenericTest, testing::Values(1, 2, 3, 8));

// The outer callbacks occupy the pool while they wait for inner runs on that same pool. If a
// waiting thread merely blocked, the inner work could find no free thread and the test would hang.
TEST(IterateGeneric, NestedRunsOnTheSamePoolFinish) {
  Host host(2);
  struct Outer {
    Host* host;
    std::atomic<int> inner{0};
  } outer{&host, {}};
  auto outer_fn = [](void* r, A_long, A_long, A_long) -> PF_Err {
    return static_cast<Outer*>(r)->host->iterate_generic(10, r, [](void* rr, A_long, A_long, A_long) -> PF_Err {
      ++static_cast<Outer*>(rr)->inner;
      return PF_Err_NONE;
    });
  };
  EXPECT_EQ(host.iterate_generic(6, &outer, outer_fn), PF_Err_NONE);
  // Six outer calls of ten inner ones each; the counter is atomic because they overlap.
  EXPECT_EQ(outer.inner, 60);
}

// --- iterate -----------------------------------------------------------------------

template <typename Pixel>
Pixel tagged(A_long x, A_long y, int salt) {
  using C = decltype(Pixel{}.alpha);
  return Pixel{static_cast<C>(salt), static_cast<C>(x), static_cast<C>(y), static_cast<C>(x + y)};
}

// Writes (calls, x, y, source alpha or 99) into the destination pixel.
template <typename Pixel>
PF_Err mark(void*, A_long x, A_long y, Pixel* in, Pixel* out) {
  using C = decltype(Pixel{}.alpha);
  // Adds instead of setting, so on a world that started at zero, 1 means exactly one call, 0 means
  // none, and 2 would show a repeated visit.
  out->alpha = static_cast<C>(out->alpha + 1);
  out->red = static_cast<C>(x);
  out->green = static_cast<C>(y);
  // Source alpha plus red is the salt plus the source column. With salt 10, column 3 gives 13, so
  // a wrong column shows and cannot be taken for the 99 of a missing source.
  out->blue = static_cast<C>(in != nullptr ? in->alpha + in->red : 99);
  return PF_Err_NONE;
}

template <typename Pixel>
class IterateTest : public testing::Test {};
using PixelTypes = testing::Types<PF_Pixel8, PF_Pixel16, PF_PixelFloat>;
// Runs the tests below for the three pixel types; DepthOf supplies the world depth that belongs to
// each.
TYPED_TEST_SUITE(IterateTest, PixelTypes);

TYPED_TEST(IterateTest, VisitsTheAreaOnceWithTheSourcePixelAtTheSamePoint) {
  using P = TypeParam;
  constexpr Depth depth = DepthOf<P>::value;
  // Five threads are more than the three rows of the area, so some may find no work.
  for (int threads : {1, 2, 5}) {
    Host host(threads);
    // Padded destination 6 x 5; the source is only 4 x 3, so the rest of the
    // destination gets no source pixel.
    World dst(depth, 6, 5, static_cast<A_long>(6 * sizeof(P) + 2 * sizeof(P)));
    World src(depth, 4, 3);
    for (A_long y = 0; y < 3; ++y) {
      for (A_long x = 0; x < 4; ++x) src.at<P>(x, y) = tagged<P>(x, y, 10);
    }
    // Right and bottom are exclusive: columns 1 to 5 and rows 1 to 3, fifteen calls in all.
    const PF_Rect area{1, 1, 6, 4};
    ASSERT_EQ(host.iterate<P>(src.get(), &area, nullptr, &mark<P>, dst.get()), PF_Err_NONE);
    for (A_long y = 0; y < 5; ++y) {
      for (A_long x = 0; x < 8; ++x) {  // the two padding pixels of each row too
        // Goes through the row pointer because columns 6 and 7 lie in the padding, beyond the
        // world's width.
        const P& p = dst.row<P>(y)[x];
        const bool inside = x >= 1 && x < 6 && y >= 1 && y < 4;
        if (!inside) {
          EXPECT_EQ(p.alpha, 0) << x << "," << y;
          continue;
        }
        EXPECT_EQ(p.alpha, 1);
        EXPECT_EQ(p.red, x);
        EXPECT_EQ(p.green, y);
        // The source's size decides, not the area: (4, 1) is visited but has no source pixel, so
        // mark receives null and writes 99.
        const bool has_src = x < 4 && y < 3;
        EXPECT_EQ(p.blue, has_src ? 10 + x : 99) << x << "," << y;
      }
    }
  }
}

TYPED_TEST(IterateTest, OriginShiftsTheSourceAndNullAreaMeansTheWholeWorld) {
  using P = TypeParam;
  constexpr Depth depth = DepthOf<P>::value;
  Host host(3);
  World dst(depth, 3, 2);
  World src(depth, 4, 4);
  for (A_long y = 0; y < 4; ++y) {
    for (A_long x = 0; x < 4; ++x) src.at<P>(x, y) = tagged<P>(x, y, 20);
  }
  // Destination (x, y) reads source (x + 2, y + 1); x = 2 falls off the source.
  ASSERT_EQ(host.iterate<P>(src.get(), nullptr, nullptr, &mark<P>, dst.get(), 2, 1), PF_Err_NONE);
  // (0, 0) reads source (2, 1), giving 20 + 2 = 22, and (1, 1) reads (3, 2), giving 23.
  EXPECT_EQ(dst.at<P>(0, 0).blue, 22);
  EXPECT_EQ(dst.at<P>(1, 1).blue, 23);
  EXPECT_EQ(dst.at<P>(2, 0).blue, 99);
  // A pixel that falls off the source is still visited once; it only gets no source.
  EXPECT_EQ(dst.at<P>(2, 1).alpha, 1);
}

TEST(Iterate, SuitesMatchTheirDepthAndGoThroughTheBasicSuite) {
  Host host(2);
  auto* it16 = acquire<PF_iterate16Suite2>(host, kPFIterate16Suite, kPFIterate16SuiteVersion2);
  World w16(Depth::k16, 2, 2);
  World w8(Depth::k8, 2, 2);
  PF_InData in{};
  EXPECT_EQ(it16->iterate(&in, 0, 2, nullptr, nullptr, nullptr, &mark<PF_Pixel16>, w16.get()), PF_Err_NONE);
  EXPECT_EQ(w16.at<PF_Pixel16>(1, 1).alpha, 1);
  EXPECT_EQ(w16.at<PF_Pixel16>(1, 1).blue, 99);
  // A 16-bit suite on an 8-bit world would write past its rows.
  EXPECT_EQ(it16->iterate(&in, 0, 2, nullptr, nullptr, nullptr, &mark<PF_Pixel16>, w8.get()),
            PF_Err_BAD_CALLBACK_PARAM);
  // A source of the wrong depth is refused too, even though the destination fits.
  EXPECT_EQ(it16->iterate(&in, 0, 2, w8.get(), nullptr, nullptr, &mark<PF_Pixel16>, w16.get()),
            PF_Err_BAD_CALLBACK_PARAM);
  const PF_Point origin{1, 0};
  // The same world serves as source and destination here; only acceptance of the call is checked,
  // not the pixels.
  EXPECT_EQ(it16->iterate_origin(&in, 0, 2, w16.get(), nullptr, &origin, nullptr, &mark<PF_Pixel16>, w16.get()),
            PF_Err_NONE);
  const auto log = host.log().of(CallKind::Iterate);
  // Three iterate calls and one iterate_origin; the two refused calls are logged as well.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].depth_bits, 16);
  EXPECT_EQ(log[0].count, 2);
  EXPECT_EQ(log[0].threads, 2);
}

TEST(Iterate, AnswersTheFirstErrorInRowOrderWhateverTheThreads) {
  // Each row stops at its first error; other rows run on. Rows 2 and 5 fail.
  auto fn = [](void*, A_long x, A_long y, PF_Pixel8*, PF_Pixel8* out) -> PF_Err {
    // Counts the visit before any error is returned, so the failing pixel itself has 1 and only
    // those after it in its row stay 0.
    ++out->alpha;
    if (y == 2 && x == 3) return 21;
    if (y == 5 && x == 0) return 22;
    return PF_Err_NONE;
  };
  for (int threads : {1, 2, 4}) {
    Host host(threads);
    World w(Depth::k8, 6, 8);
    // Row 5 fails on its first pixel and may do so before row 2 reaches its fourth, yet the answer
    // must be 21, from the lower row, for every thread count tried.
    EXPECT_EQ(host.iterate<PF_Pixel8>(nullptr, nullptr, nullptr, fn, w.get()), 21);
    for (A_long y = 0; y < 8; ++y) {
      for (A_long x = 0; x < 6; ++x) {
        // Columns 4 and 5 of row 2 and columns 1 to 5 of row 5 are left out; rows after a failing
        // one are still complete.
        const bool stopped = (y == 2 && x > 3) || (y == 5 && x > 0);
        EXPECT_EQ(w.at<PF_Pixel8>(x, y).alpha, stopped ? 0 : 1) << x << "," << y << " threads " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::refhost
