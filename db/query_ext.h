#pragma once

// Query result sets: TDBQueryExt, owned by the caller, and TDBQueryEngine, the engine's own
// reusable query that only the engine may free.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_data_set.h"
#include "db/engine_owned.h"

namespace mendrake {

// A result set of an SQL text, with optional ":name" parameters.
class TDB_Meta_Query_WithFieldCache : public DbDataSet {
  public:
    using DbDataSet::DbDataSet;

    const std::string& SQL() const { return sql_; }
    void SetSQL(std::string sql);
    // The value of parameter ":name" (names compared without regard to case) for the next
    // open; every parameter of the text needs one.
    void SetParam(std::string_view name, DbValue value);
    void ClearParams() { params_.clear(); }

    // Rows forward only, `rowSetSize` per round trip, not kept once passed.
    void SetUnidirectional(int rowSetSize);
    // Opens and reads all rows at once.
    void OpenFetchAll();

  protected:
    std::string SelectSql() const override { return sql_; }
    std::vector<DbValue> SelectParams() const override;

  private:
    std::string sql_;
    std::vector<std::pair<std::string, DbValue>> params_;
};

class TDBQueryExt final : public TDB_Meta_Query_WithFieldCache {
  public:
    explicit TDBQueryExt(TDB_Engine_Session_Base& session);
    // On another thread than the creating one the free is written to the diagnostic log with
    // a call stack, and the object is freed all the same.
    ~TDBQueryExt() override;

    std::uint32_t ThreadId() const { return threadId_; }

  private:
    std::uint32_t threadId_;
};

// The engine's reusable query of one thread and index. Its destructor is not public: the
// engine frees it through EngineDeleter; anyone else calling Free() is refused.
class TDBQueryEngine final : public TDB_Meta_Query_WithFieldCache,
                             public EngineOwned<TDBQueryEngine> {
  public:
    explicit TDBQueryEngine(TDB_Engine_Session_Base& session)
        : TDB_Meta_Query_WithFieldCache(session) {}

    // What Free() logs and raises when the engine did not allow it.
    static constexpr const char* kDestroyLogLine = "TDB_Meta_Query_Engine.Destroy";
    static constexpr const char* kRefusal = "Victory needs no explanation, defeat allows none.";

  private:
    friend class EngineOwned<TDBQueryEngine>;
    ~TDBQueryEngine() override = default;
};

}  // namespace mendrake
