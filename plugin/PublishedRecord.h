#pragma once
// One immutable record that a writer thread publishes whole and readers on other threads copy
// without taking any of the writer's locks. Never touched by the audio thread: publishing
// allocates, and the shared pointer's atomic operations may take the library's own short lock.

#include <memory>
#include <utility>

namespace vdr
{

template <typename T> class PublishedRecord
{
  public:
    PublishedRecord() : record(std::make_shared<const T>()) {}

    // Any thread but the audio thread. Readers see the old record or the new one, never a mix.
    void publish(T value) { publish(std::make_shared<const T>(std::move(value))); }
    // The same with a record made beforehand, so that a writer can allocate outside its lock.
    void publish(std::shared_ptr<const T> made) { std::atomic_store(&record, std::move(made)); }

    // Any thread but the audio thread: the record last published (a default one before that).
    std::shared_ptr<const T> read() const { return std::atomic_load(&record); }

  private:
    std::shared_ptr<const T> record;
};

} // namespace vdr
