#pragma once

// Table result sets: TDBTableExt, owned by the caller, and TDBTableEngine, the engine's own
// reusable table object that only the engine may free.

#include <memory>
#include <string>

#include "db/db_data_set.h"
#include "db/engine_owned.h"

namespace mendrake {

// All rows of one table (optionally narrowed by a condition), written back to that table.
class TDB_Meta_Table_WithFieldCache : public DbDataSet {
  public:
    using DbDataSet::DbDataSet;

    // The table as SQL names it ("Atlases", helpdesk."Tickets"): a fixed identifier of the
    // program, never outside input.
    const std::string& TableName() const { return tableName_; }
    void SetTableName(std::string tableName);
    // An extra condition for the rows selected (fixed SQL of the program).
    const std::string& CustomSQLWhere() const { return customWhere_; }
    void SetCustomSQLWhere(std::string where);
    const std::string& IndexName() const { return indexName_; }
    void SetIndexName(std::string indexName) { indexName_ = std::move(indexName); }
    // Rows fetched `rowSetSize` at a time, the first rows first; only the current window kept.
    void SetLiveData(int rowSetSize);

  protected:
    std::string SelectSql() const override;
    std::string DefaultWriteTable() const override { return tableName_; }

  private:
    std::string tableName_;
    std::string customWhere_;
    std::string indexName_;
};

class TDBTableExt final : public TDB_Meta_Table_WithFieldCache {
  public:
    explicit TDBTableExt(TDB_Engine_Session_Base& session);

    std::uint32_t ThreadId() const { return threadId_; }

    // Freeing from another thread than the creating one is refused: "TDB_Meta_Table_Ext.Destroy"
    // goes to the diagnostic log and DbDevError "DEV: Better crippled in body than corrupt in
    // mind." is raised; the object stays with its owner.
    static void Free(std::unique_ptr<TDBTableExt, struct DbTableExtDeleter>& table);

  private:
    friend struct DbTableExtDeleter;
    ~TDBTableExt() override = default;
    std::uint32_t threadId_;
};

// A table going out of scope on a foreign thread cannot raise from a destructor: the refusal
// is logged and the object is left alone (never freed) rather than touch another thread's
// session.
struct DbTableExtDeleter {
    void operator()(TDBTableExt* table) const noexcept;
};
using DbTableExtPtr = std::unique_ptr<TDBTableExt, DbTableExtDeleter>;

class TDBTableEngine final : public TDB_Meta_Table_WithFieldCache,
                             public EngineOwned<TDBTableEngine> {
  public:
    explicit TDBTableEngine(TDB_Engine_Session_Base& session)
        : TDB_Meta_Table_WithFieldCache(session) {}

    // What Free() logs and raises when the engine did not allow it.
    static constexpr const char* kDestroyLogLine = "TDB_Meta_Table_Engine.Destroy";
    static constexpr const char* kRefusal = "This day shall be a glorious one for the Imperium.";

  private:
    friend class EngineOwned<TDBTableEngine>;
    ~TDBTableEngine() override = default;
};

}  // namespace mendrake
