#pragma once

// The engine's own reusable result sets (one per thread and index) are freed by the engine only:
// their destructors are private, the engine deletes them through EngineDeleter, and anyone else
// calling Free() is refused with the class's log line and message.

#include <memory>

#include "db/db_errors.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {

class TDB_Engine_Session_Base;

// Derived declares kDestroyLogLine and kRefusal, a private destructor, and befriends
// EngineOwned<Derived>.
template <class Derived>
class EngineOwned {
  public:
    bool CanDestroy() const { return canDestroy_; }

    void Free() {
        if (!canDestroy_) {
            LogToFile(Derived::kDestroyLogLine);
            throw DbDevError(Derived::kRefusal);
        }
        delete static_cast<Derived*>(this);
    }

    struct EngineDeleter {
        void operator()(Derived* object) const noexcept {
            object->canDestroy_ = true;
            delete object;
        }
    };
    using EnginePtr = std::unique_ptr<Derived, EngineDeleter>;

    static EnginePtr Create(TDB_Engine_Session_Base& session) {
        return EnginePtr(new Derived(session));
    }

  private:
    bool canDestroy_ = false;
};

}  // namespace mendrake
