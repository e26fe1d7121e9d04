#include "list_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "common/free_memory.h"
#include "log.h"
#include "render.h"

namespace orbia::api {

namespace {

// After a failed rendering (a store error) the next attempt waits this long,
// so a store that keeps failing is not asked in a tight loop.
constexpr auto kRetryDelay = std::chrono::seconds(1);

// Texts of earlier versions kept to be written again once nobody holds them.
constexpr std::size_t kSpareTexts = 2;

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) {
  return std::round(std::chrono::duration<double, std::milli>(d).count() * 100) / 100;
}

}  // namespace

PromotionListCache::~PromotionListCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  built_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (compressing_.valid()) compressing_.wait();
}

void PromotionListCache::start(store::Store& store) {
  std::call_once(started_, [&] {
    store_ = &store;
    wanted_ = generation(store);
    thread_ = std::thread([this] { run(); });
  });
}

std::shared_ptr<const EncodedText> PromotionListCache::encoded(store::Store& store) {
  return current(store)->text;
}

std::shared_ptr<const PromotionListCache::Version> PromotionListCache::current(store::Store& store) {
  start(store);
  // Two atomic loads, no lock, for a request that finds the list current.
  const auto generation = this->generation(store);
  auto v = current_.load(std::memory_order_acquire);
  // Only the first requests after start can find none; they wait for it.
  if (!v) return wait_for(generation, false);
  if (v->generation < generation) ask(generation);
  return v;
}

std::shared_ptr<const std::string> PromotionListCache::get(store::Store& store) {
  start(store);
  auto v = wait_for(generation(store), false);
  return v->text->identity;
}

void PromotionListCache::settle(store::Store& store) noexcept {
  try {
    start(store);
    wait_for(generation(store), true);
  } catch (const std::exception&) {
    // Logged by the thread that failed; the change itself was made.
  }
}

void PromotionListCache::invalidate() {
  remote_changes_.fetch_add(1);
  std::lock_guard lock(mutex_);
  if (!store_) return;  // not started: the first version reads the store anyway
  wanted_ = std::max(wanted_, generation(*store_));
  wake_.notify_one();
}

void PromotionListCache::ask(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (generation <= wanted_) return;
    wanted_ = generation;
  }
  wake_.notify_one();
}

std::shared_ptr<const PromotionListCache::Version> PromotionListCache::wait_for(std::uint64_t generation,
                                                                                bool compressed) {
  const auto done = [&](const std::shared_ptr<const Version>& v) {
    return v && v->generation >= generation && (!compressed || v->text->compressed);
  };
  auto v = current_.load(std::memory_order_acquire);
  if (done(v)) return v;
  std::unique_lock lock(mutex_);
  if (generation > wanted_) {
    wanted_ = generation;
    wake_.notify_one();
  }
  const auto failures = failures_;
  built_.wait(lock, [&] {
    v = current_.load(std::memory_order_acquire);
    return done(v) || failures_ != failures || stopping_;
  });
  if (done(v)) return v;
  throw std::runtime_error(stopping_ ? "el servidor se está deteniendo" : last_failure_);
}

std::string PromotionListCache::spare_text() {
  // A text that only this list still holds is no longer answered (a newer
  // one is) and no answer is still sending it: its memory is written again,
  // instead of new memory the system must map page by page for each
  // version of a long list.
  for (auto t = texts_.begin(); t != texts_.end(); ++t) {
    if (t->use_count() != 1) continue;
    // The last holder's reads happened before it let go.
    std::atomic_thread_fence(std::memory_order_acquire);
    std::string memory = std::move(const_cast<std::string&>(**t));
    texts_.erase(t);
    return memory;
  }
  // Past a few versions held by slow answers, they are left to them.
  if (texts_.size() > kSpareTexts) texts_.erase(texts_.begin());
  return {};
}

void PromotionListCache::run() {
#if defined(__linux__)
  // Named, so that a profile of a busy server tells it apart.
  pthread_setname_np(pthread_self(), "lista-promos");
#endif
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] {
      const auto v = current_.load(std::memory_order_acquire);
      return stopping_ || !v || v->generation < wanted_;
    });
    if (stopping_) return;
    lock.unlock();
    // Read the generation before the list: a write that lands in between
    // leaves an older number here, so another rendering follows.
    const auto generation = this->generation(*store_);
    const auto began = Clock::now();
    std::shared_ptr<const EncodedText> plain;
    PromotionItems::Read list;
    std::shared_ptr<const TargetIndex> targets;
    std::string failure;
    try {
      list = items_.read(*store_);
      plain = encode_identity(list_text_of(*list.items, {}, spare_text()));
      targets = index_targets(*store_, list.items);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const std::size_t count = list.items ? list.items->size() : 0;
    const auto rendered = Clock::now();
    lock.lock();
    if (!plain) {
      ++failures_;
      last_failure_ = failure;
      built_.notify_all();
      log_event("error", {{"event", "promotion_list_failed"}, {"error", failure}});
      wake_.wait_for(lock, kRetryDelay, [&] { return stopping_; });
      continue;
    }
    // The plain text goes out at once; its compressions follow on a thread
    // of their own, unless a newer change is already waiting to be rendered,
    // so that they never hold up the next rendering.
    current_.store(std::make_shared<const Version>(Version{plain, generation, list.items, targets}),
                   std::memory_order_release);
    texts_.push_back(plain->identity);
    built_.notify_all();
    // The records read go now the version is out, outside the lock.
    lock.unlock();
    list.records.reset();
    lock.lock();
    if (wanted_ > generation) continue;
    lock.unlock();
    // The previous compression, when still running, finds its text replaced
    // and drops its result.
    if (compressing_.valid()) compressing_.wait();
    compressing_ = std::async(std::launch::async, [this, plain, generation, count, items = list.items,
                                                   targets, written = list.rendered,
                                                   render_ms = milliseconds(rendered - began),
                                                   read_ms = milliseconds(list.reading)] {
      const auto began = Clock::now();
      std::shared_ptr<const Version> full;
      try {
        full =
            std::make_shared<const Version>(Version{encode_compressed(*plain), generation, items, targets});
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        ++failures_;
        last_failure_ = e.what();
        built_.notify_all();
        log_event("error", {{"event", "promotion_list_compression_failed"}, {"error", e.what()}});
        return;
      }
      {
        std::lock_guard lock(mutex_);
        if (current_.load(std::memory_order_acquire)->text != plain) return;
        current_.store(full, std::memory_order_release);
        built_.notify_all();
      }
      // What the rendering and the compressions used is free now; glibc
      // keeps freed memory for reuse, which for a long list is several
      // times the list's size, so it is handed back.
      memory::release_freed();
      log_event("info", {{"event", "promotion_list_ready"},
                         {"promociones", count},
                         {"rendered", written},
                         {"bytes", plain->identity->size()},
                         {"render_ms", render_ms},
                         {"read_ms", read_ms},
                         {"compress_ms", milliseconds(Clock::now() - began)}});
    });
    lock.lock();
  }
}

}  // namespace orbia::api
