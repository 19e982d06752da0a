#include "runtime/throw_site.h"

#include <typeinfo>

#include "platform/stack_trace.h"

namespace mendrake {
namespace {

// The last throws of this thread, newest at `next - 1`: an exception caught while another is
// handled (a failing rollback during unwinding) must not hide the first one's frames.
struct RecordedThrow {
    const void* object = nullptr;
    RawStack stack;
};
constexpr std::size_t kRecorded = 8;
thread_local RecordedThrow t_throws[kRecorded];
thread_local std::size_t t_next = 0;

}  // namespace

std::string ThrowSiteStack(const std::exception& e) {
    // The most derived object is what was thrown, whatever base the handler caught it by.
    const void* object = dynamic_cast<const void*>(&e);
    for (std::size_t i = 0; i < kRecorded; ++i) {
        const RecordedThrow& recorded = t_throws[(t_next + kRecorded - 1 - i) % kRecorded];
        if (recorded.object == object && recorded.stack.count > 0)
            return FormatRawStack(recorded.stack);
    }
    return {};
}

}  // namespace mendrake

extern "C" {

[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

// Wraps the C++ runtime's throw: records the frames, then throws as always.
[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    using namespace mendrake;
    RecordedThrow& slot = t_throws[t_next % kRecorded];
    slot.object = object;
    CaptureRawStack(slot.stack, 1);
    t_next = (t_next + 1) % kRecorded;
    __real___cxa_throw(object, type, destroy);
}

}
