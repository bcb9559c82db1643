/*
 * Wraps another record store so that Add only queues; one writer thread started in the constructor
 * passes each queued record to inner_.Add, outside the lock. queue_, busy_ and stopping_ are
 * shared under mutex_, and changed_ is signalled on every change. Drain waits until the queue is
 * empty and no write is in flight.
 */
#include "records/QueuedRecords.h"

namespace stb::records {

QueuedJobRecords::QueuedJobRecords(IJobRecords& inner,
                                   std::function<void(const std::string&)> on_failure)
    : inner_(inner), on_failure_(std::move(on_failure)), writer_([this] { Write(); }) {}

QueuedJobRecords::~QueuedJobRecords() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The writer exits only once the queue is empty, so join waits for every queued record.
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

std::optional<std::string> QueuedJobRecords::Add(const JobRecord& record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(record);
  }
  changed_.notify_all();
  return std::nullopt;
}

void QueuedJobRecords::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also waits on busy_, so a popped record still being written counts as pending.
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void QueuedJobRecords::Write() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;  // stopping, and nothing left to write
    JobRecord record = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Unlocked during the inner write so that Add and Drain callers are not held up by a slow
    // store.
    lock.unlock();
    const auto error = inner_.Add(record);
    if (error && on_failure_) on_failure_(*error);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace stb::records
