#pragma once

#include <cstddef>
#include <set>

#include "platform/files-faults.h"

namespace testsupport {

// Which calls of writeWholeFile fail (counted from 1 over all its calls, its
// recovery included), how many bytes a failing write still writes first, as
// a disk that fills up does (the write after it then fails), and with which
// error code: an errno value on POSIX, a system error code on Windows.
struct FaultPlan {
  std::set<int> failingCalls;
  std::size_t bytesFirst = 0;
  int code = 0;
  // Filled in as the calls are made.
  int calls = 0;
  bool failNextWrite = false;
  bool hit = false;  // some call failed
  platform::FileCall firstFailed = platform::FileCall::open;
};
inline FaultPlan plan;

// The hook that carries out plan; set platform::fileFaultHook to it.
inline int faultHook(platform::FileCall call, std::size_t& count) {
  using platform::FileCall;
  ++plan.calls;
  bool fails = plan.failingCalls.count(plan.calls) > 0;
  if (plan.failNextWrite && call == FileCall::write) {
    plan.failNextWrite = false;
    fails = true;
  } else if (fails && call == FileCall::write && plan.bytesFirst > 0 &&
             plan.bytesFirst < count) {
    count = plan.bytesFirst;  // a short write, and the next one fails
    plan.failNextWrite = true;
    fails = false;
  }
  if (!fails) {
    return 0;
  }
  if (!plan.hit) {
    plan.hit = true;
    plan.firstFailed = call;
  }
  return plan.code;
}

// The operation word that a failure of call is reported with.
inline const char* callWord(platform::FileCall call) {
  switch (call) {
    case platform::FileCall::open:
      return "open";
    case platform::FileCall::write:
    case platform::FileCall::truncate:  // cutting the file is part of the write
      return "write";
    case platform::FileCall::close:
      return "close";
  }
  return "?";
}

}  // namespace testsupport
