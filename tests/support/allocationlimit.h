#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// While one lives, operator new on this thread refuses, by throwing
// std::bad_alloc, the one request that comes after `granted` others, and
// every request of `largest` bytes or more. Only the allocations of C++
// count; LibYAML's malloc goes on as before.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t granted = SIZE_MAX,
                           std::size_t largest = SIZE_MAX);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

  // How many requests were refused so far.
  std::size_t refusals() const;
};

// While one lives, the C allocation functions on this thread (malloc,
// calloc, realloc and strdup) refuse, by giving nullptr, the one request
// that comes after `granted` others. The unit tests are linked so that the
// codec's calls of them and LibYAML's (linked statically for this) come
// through here, where isAvailable(); operator new takes its blocks from
// malloc, so its requests count too, and throw std::bad_alloc when refused.
class MallocLimit {
 public:
  explicit MallocLimit(std::size_t granted);
  ~MallocLimit();
  MallocLimit(const MallocLimit&) = delete;
  MallocLimit& operator=(const MallocLimit&) = delete;

  // How many requests were refused so far.
  std::size_t refusals() const;

  // Whether this build routes the C allocation functions through here; where
  // it does not, nothing is refused.
  static bool isAvailable();
};

// How many blocks operator new has handed out on this thread and operator
// delete has not taken back: equal before and after an operation that left
// no block of its own behind.
std::size_t liveBlocks();

// Runs operation(prepare()) with its first request refused, then with its
// second, and so on, until a run makes too few requests for the refusal and
// succeeds with none refused; that run is the last. prepare makes what each
// run works on (a root to read into, say) before the limit takes effect.
// Each outcome goes to check with whether a request was refused, once the
// limit is gone. Gives how many requests the last run made. An exception
// out of operation fails the test. The requests are those of operator new,
// or with Limit = MallocLimit those of the C allocation functions.
template <typename Limit = AllocationLimit, typename Prepare,
          typename Operation, typename Check>
std::size_t sweepRefusals(Prepare prepare, Operation operation, Check check) {
  for (std::size_t granted = 0;; ++granted) {
    auto prepared = prepare();
    std::optional<decltype(operation(prepared))> outcome;
    std::size_t refusals = 0;
    try {
      Limit limit(granted);
      outcome.emplace(operation(prepared));
      refusals = limit.refusals();
    } catch (...) {
      ADD_FAILURE() << "an exception with request " << granted << " refused";
      return granted;
    }
    SCOPED_TRACE("request " + std::to_string(granted) + " refused");
    check(*outcome, refusals != 0);
    if (refusals == 0) {
      return granted;
    }
  }
}

// The same for an operation that needs nothing made first.
template <typename Limit = AllocationLimit, typename Operation, typename Check>
std::size_t sweepRefusals(Operation operation, Check check) {
  return sweepRefusals<Limit>([] { return 0; },
                              [&](int) { return operation(); }, check);
}

}  // namespace testsupport
