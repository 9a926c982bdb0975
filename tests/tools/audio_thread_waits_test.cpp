// What the audio thread does while notes, sources and takes arrive from
// another thread: it must never allocate, and never wait for a lock (a lock
// another thread holds makes the driver miss its period). This program counts
// both on the thread that renders: operator new is replaced, and
// pthread_mutex_lock and pthread_mutex_unlock are interposed (std::mutex goes
// through them), counting on a thread marked as the audio thread.
//
// The mixer and the synth take no lock at all. The loop sampler's input
// callback and the playback and preview sources do take one, held by the
// other side only to exchange buffers: for them the program remembers each
// mutex the audio thread locks and counts every allocation another thread
// makes while holding one of them. A copy of a take made under such a lock
// allocates, and the audio thread would wait for the whole copy.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "dsp/pcm_preview_source.h"
#include "platform/audio_output.h"
#include "tools/kit_fixture.h"
#include "tools/realtime_synth.h"
#include "tools/sampling/loop_sampler_engine.h"
#include "tools/sampling/monitor_fifo.h"
#include "view/model/playback.h"

namespace {

thread_local bool t_audioThread = false;
// Locks this thread holds among those the audio thread takes.
thread_local int t_heldAudioLocks = 0;
std::atomic<long> g_allocations{0};
std::atomic<long> g_locks{0};
// Lock acquisitions on the audio thread that found the mutex held, and the
// longest of those waits.
std::atomic<long> g_waits{0};
std::atomic<long long> g_longestWaitNs{0};
// Allocations by other threads while they held a lock the audio thread takes.
std::atomic<long> g_allocationsUnderAudioLocks{0};
std::atomic<size_t> g_largestUnderAudioLocks{0};

// The mutexes the audio thread has locked (a few: one per source).
constexpr size_t kMaxAudioMutexes = 16;
std::array<std::atomic<pthread_mutex_t*>, kMaxAudioMutexes> g_audioMutexes{};

bool IsAudioMutex(pthread_mutex_t* mutex) {
  for (const auto& m : g_audioMutexes) {
    pthread_mutex_t* p = m.load(std::memory_order_acquire);
    if (p == nullptr) return false;
    if (p == mutex) return true;
  }
  return false;
}

void NoteAudioMutex(pthread_mutex_t* mutex) {
  for (auto& m : g_audioMutexes) {
    pthread_mutex_t* expected = nullptr;
    if (m.compare_exchange_strong(expected, mutex) || expected == mutex) return;
  }
}

using LockFn = int (*)(pthread_mutex_t*);
LockFn RealLock() {
  static const LockFn real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return real;
}
LockFn RealUnlock() {
  static const LockFn real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
  return real;
}
// Resolved before any thread is marked, so dlsym's own work is not counted.
const LockFn g_realLock = RealLock();
const LockFn g_realUnlock = RealUnlock();

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (!t_audioThread) {
    const int result = RealLock()(mutex);
    if (result == 0 && IsAudioMutex(mutex)) ++t_heldAudioLocks;
    return result;
  }
  g_locks.fetch_add(1, std::memory_order_relaxed);
  NoteAudioMutex(mutex);
  if (pthread_mutex_trylock(mutex) == 0) return 0;
  g_waits.fetch_add(1, std::memory_order_relaxed);
  const auto start = std::chrono::steady_clock::now();
  const int result = RealLock()(mutex);
  const long long waited =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  long long longest = g_longestWaitNs.load(std::memory_order_relaxed);
  while (waited > longest && !g_longestWaitNs.compare_exchange_weak(longest, waited)) {
  }
  return result;
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  if (!t_audioThread && t_heldAudioLocks > 0 && IsAudioMutex(mutex)) --t_heldAudioLocks;
  return RealUnlock()(mutex);
}

void* operator new(size_t size) {
  if (t_audioThread) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  } else if (t_heldAudioLocks > 0) {
    g_allocationsUnderAudioLocks.fetch_add(1, std::memory_order_relaxed);
    size_t largest = g_largestUnderAudioLocks.load(std::memory_order_relaxed);
    while (size > largest && !g_largestUnderAudioLocks.compare_exchange_weak(largest, size)) {
    }
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace zandrel {
namespace {

using test::MakeInstrument;
using test::MakeKitAudio;
using test::MakeRegion;

// A source that plays a quiet constant: joined and left over and over.
class Hum final : public AudioSource {
 public:
  explicit Hum(uint32_t rate) : rate_(rate) {}
  uint32_t SampleRate() const override { return rate_; }
  int Channels() const override { return 1; }
  void Render(float* out, size_t frames) override { std::fill(out, out + frames, 0.01f); }

 private:
  uint32_t rate_;
};

// A device whose callback is the test's own thread: Period is what a
// driver's callback would run.
class ThreadDevice final : public MixingAudioOutput {
 public:
  void Period(float* out, size_t frames) { Mix(out, frames, 2); }
  double LatencySeconds() const override { return 0.0; }

 protected:
  DeviceOpener MakeOpener() const override {
    return [](uint32_t, const std::shared_ptr<MixFeed>&, DeviceConfig& got, std::string&) {
      got.rate = 48000;
      got.channels = 2;
      return std::make_unique<DeviceStream>();
    };
  }
};

TEST(AudioThreadWaits, CountersSeeAnAllocationAndALockOnTheMarkedThread) {
  // The counters themselves work: a marked thread that allocates and locks
  // is seen doing so.
  std::mutex m;
  std::thread([&] {
    t_audioThread = true;
    const long a = g_allocations.load(), l = g_locks.load();
    auto p = std::make_unique<std::vector<int>>(100);
    { std::lock_guard lock(m); }
    EXPECT_GT(g_allocations.load(), a);
    EXPECT_GT(g_locks.load(), l);
    t_audioThread = false;
  }).join();
}

TEST(AudioThreadWaits, CountersSeeAWaitAndAnAllocationUnderTheAudioThreadsLock) {
  // Another thread holds a mutex the audio thread takes and allocates: both
  // the allocation and the audio thread's wait for that mutex are seen.
  std::mutex m;
  std::atomic<bool> registered{false}, held{false};
  const long w0 = g_waits.load(), u0 = g_allocationsUnderAudioLocks.load();
  std::thread audio([&] {
    t_audioThread = true;
    { std::lock_guard lock(m); }
    registered.store(true);
    while (!held.load()) std::this_thread::yield();
    { std::lock_guard lock(m); }  // waits: the other thread holds it
    t_audioThread = false;
  });
  std::thread other([&] {
    while (!registered.load()) std::this_thread::yield();
    std::unique_lock lock(m);
    auto p = std::make_unique<std::vector<int>>(1000);
    held.store(true);
    while (g_waits.load() == w0) std::this_thread::yield();
    lock.unlock();
  });
  audio.join();
  other.join();
  EXPECT_EQ(g_waits.load() - w0, 1);
  EXPECT_GE(g_allocationsUnderAudioLocks.load() - u0, 1);
  EXPECT_GE(g_largestUnderAudioLocks.load(), 1000 * sizeof(int));
}

TEST(AudioThreadWaits, TenSecondsOfSynthAndMixerWithNotesAndJoinsFromAnotherThread) {
  constexpr uint32_t kRate = 48000;
  // Two seconds of a looped sine as the instrument's one region.
  const CWavLoader audio = MakeKitAudio(test::Sine(88200, 440, 44100, 0.5), 1, 44100);
  InstrumentData inst = MakeInstrument({MakeRegion(0, 88200, 60)});
  inst.regions[0].loopStart = 0;
  inst.regions[0].loopEnd = 88200;
  auto synth = std::make_shared<CRealTimeSynth>();
  synth->Bind(&audio, &inst, kRate);

  ThreadDevice output;
  ASSERT_TRUE(output.Join(synth));

  // The audio thread mixes ten seconds in device periods of 256 frames,
  // counting only inside the mix (the device's callback). It never runs more
  // than one period ahead of the other thread, so the notes and joins land
  // while it mixes even when the machine is busy (unpaced, it mixed all ten
  // seconds before the other thread was first scheduled and heard nothing).
  constexpr size_t kPeriod = 256;
  constexpr size_t kPeriods = 10 * kRate / kPeriod;
  std::atomic<size_t> pulled{0};
  std::atomic<size_t> handled{0};
  std::atomic<bool> done{false};
  long allocations = 0, locks = 0;
  float peak = 0;
  std::thread audioThread([&] {
    std::vector<float> buffer(kPeriod * 2);
    const long a0 = g_allocations.load(), l0 = g_locks.load();
    for (size_t i = 0; i < kPeriods; ++i) {
      while (handled.load(std::memory_order_acquire) + 1 < i) std::this_thread::yield();
      t_audioThread = true;
      output.Period(buffer.data(), kPeriod);
      t_audioThread = false;
      for (float v : buffer) peak = std::max(peak, std::abs(v));
      pulled.store(i + 1, std::memory_order_release);
    }
    allocations = g_allocations.load() - a0;
    locks = g_locks.load() - l0;
    done.store(true);
  });

  // Meanwhile another thread plays notes and joins and leaves sources.
  std::thread other([&] {
    int note = 48;
    auto hum = std::make_shared<Hum>(44100);
    bool joined = false;
    size_t seen = 0;
    while (!done.load()) {
      const size_t now = pulled.load(std::memory_order_acquire);
      if (now == seen) {
        std::this_thread::yield();
        continue;
      }
      seen = now;
      synth->NoteOn(note, 100);
      synth->NoteOff(note - 3);
      note = note == 72 ? 48 : note + 1;
      if (now % 8 == 0) {
        if (joined)
          output.Leave(hum.get());
        else
          EXPECT_TRUE(output.Join(hum));
        joined = !joined;
      }
      handled.store(now, std::memory_order_release);
    }
    if (joined) output.Leave(hum.get());
  });
  audioThread.join();
  other.join();
  output.Leave(synth.get());
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(synth->DroppedEvents(), 0u);
  // The notes did sound (the run was not silence).
  EXPECT_GT(peak, 0.1f);
}

// The loop sampler records from its input callback while the user-interface
// thread plays a ten-minute take (building its crossfaded copy and drawing
// its levels, as the dialog's Play does), collects finished takes on the
// timer, and moves the playback and preview sources along. The input
// callback, the monitor and both sources run on one marked audio thread.
TEST(AudioThreadWaits, LoopSamplerInputAndPlaybackAndPreviewWhileALongTakeIsPlayedAndDrawn) {
  constexpr uint32_t kRate = 44100;
  constexpr size_t kBlock = 512;
  // Two takes of ten minutes in the ring the dialog plays from.
  const size_t longTake = size_t{600} * kRate;
  std::deque<std::vector<int16_t>> ring;
  ring.emplace_back(longTake, int16_t{1000});
  ring.emplace_back(longTake, int16_t{-2000});
  ring[0][longTake - 1] = 32767;  // the last bin's level shows the take was measured

  LoopSamplerEngine engine(kBlock, kRate);
  engine.SetGrid(ComputeLoopGrid("120", "1", "4", "4"));  // 2 s loops: takes finish during the run
  engine.SetMonitor(true);
  engine.SetMetronome(true);
  engine.SetRecordGain(1.5);
  ASSERT_EQ(engine.Record(), LoopSamplerEngine::RecordResult::kStarted);

  // The document playing in a loop, and a tool's preview.
  const CWavLoader document = MakeKitAudio(test::Sine(10 * kRate, 220, kRate, 0.3), 1, kRate);
  auto playback = std::make_shared<PlaybackSource>(document, 0, LoopState{0, 4 * kRate, true}, false);
  std::vector<int16_t> previewA = test::Sine(60 * kRate, 330, kRate, 0.2), previewB = previewA;
  auto preview = std::make_shared<PcmPreviewSource>(previewA, kRate, 1, true);

  ThreadDevice output;
  ASSERT_TRUE(output.Join(std::make_shared<MonitorFifoSource>(engine.Monitor(), kRate)));
  ASSERT_TRUE(output.Join(playback));
  ASSERT_TRUE(output.Join(preview));

  std::atomic<size_t> periods{0};
  std::atomic<bool> done{false};
  long allocations = 0;
  float peak = 0;
  std::thread audioThread([&] {
    const std::vector<int16_t> input = test::Sine(kBlock, 440, kRate, 0.5);
    std::vector<float> buffer(kBlock * 2);
    const long a0 = g_allocations.load();
    while (!done.load(std::memory_order_acquire)) {
      t_audioThread = true;
      engine.OnInputBlock(input.data(), input.size());
      output.Period(buffer.data(), kBlock);
      t_audioThread = false;
      for (float v : buffer) peak = std::max(peak, std::abs(v));
      periods.fetch_add(1, std::memory_order_release);
    }
    allocations = g_allocations.load() - a0;
  });

  // The user-interface thread starts once the audio thread has locked each
  // source's mutex at least once (so they are known as its mutexes).
  while (periods.load(std::memory_order_acquire) < 2) std::this_thread::yield();
  const long u0 = g_allocationsUnderAudioLocks.load();
  const long w0 = g_waits.load();
  g_longestWaitNs.store(0);
  bool takesCollected = false;
  for (int play = 0; play < 6; ++play) {
    std::vector<int16_t> take = BuildTakeBuffer(ring, play % 2, 100, kRate);
    engine.SetPlayingTake(take);
    engine.SetPlaying(true);
    const std::vector<int>& levels = engine.PlayingTakeLevels();
    ASSERT_EQ(levels.size(), 2000u);
    EXPECT_EQ(levels.back(), play % 2 == 0 ? 99 : 6);  // 32767 and 2000 of full scale
    take.clear();
    take.shrink_to_fit();  // the previous take, freed here
    // Timer ticks until the input has moved on by a quarter of a loop.
    const size_t until = periods.load() + 44100 / 2 / kBlock;
    while (periods.load(std::memory_order_acquire) < until) {
      takesCollected |= engine.TimerTick().takesChanged;
      playback->SetLoop(LoopState{0, (play + 2) * int64_t{kRate}, true});
      (void)playback->FrameHeard(1024);
      (void)preview->Position();
      std::this_thread::yield();
    }
    preview->Swap(play % 2 == 0 ? previewB : previewA);
  }
  engine.SetPlaying(false);
  while (!engine.Stop()) {
  }
  done.store(true, std::memory_order_release);
  audioThread.join();
  output.LeaveAll();

  const long waits = g_waits.load() - w0;
  std::printf("audio thread: %zu periods, %ld lock waits, the longest %.3f ms\n", periods.load(), waits,
              static_cast<double>(g_longestWaitNs.load()) / 1e6);
  EXPECT_EQ(allocations, 0);
  // Nothing is allocated, so nothing is copied, under a lock the input
  // callback or a source waits for.
  EXPECT_EQ(g_allocationsUnderAudioLocks.load() - u0, 0)
      << "largest: " << g_largestUnderAudioLocks.load() << " bytes";
  // It recorded, and it was heard.
  EXPECT_TRUE(takesCollected);
  EXPECT_FALSE(engine.Takes().empty());
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
}  // namespace zandrel
