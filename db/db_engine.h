#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <utility>

#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/sql_helpers.h"
#include "runtime/simple_lock.h"
#include "runtime/worker_thread.h"

namespace mendrake {

class TDB_Engine;

// The garbage collector: every SleepMS x SleepCount it frees the entries of ended threads.
class TDB_Engine_Thread final : public TtkWorkerThreadSimpleWithSleepEvent {
  public:
    explicit TDB_Engine_Thread(TDB_Engine& engine) : engine_(engine) {}

  protected:
    void DoWork() override;

  private:
    TDB_Engine& engine_;
};

// Runs work on the program's main thread: `invoke` waits for it, `post` only queues it. The core
// has no event loop of its own; a front end with a window passes its toolkit's queue. The
// default runs the work in place on the calling thread.
struct DbMainThreadExecutor {
    std::function<void(const std::function<void()>&)> invoke;
    std::function<void(std::function<void()>)> post;

    void Invoke(const std::function<void()>& work) const;
    void Post(std::function<void()> work) const;
};

// Base of the component classes that VCLComponent creates per thread (a data module holding
// queries and tables). The engine binds its result sets to the calling thread's session after
// creating it on the main thread, and closes and detaches them before it goes.
class DbEngineComponentObject {
  public:
    virtual ~DbEngineComponentObject() = default;
    virtual void BindToSession(TDB_Engine& engine) { (void)engine; }
    virtual void CloseAndDetach() {}
};

// Whether the thread that created an entry has ended, without holding a kernel handle: a flag
// that the thread's own thread-local state raises when the thread exits.
class ThreadLifeToken {
  public:
    static std::shared_ptr<const ThreadLifeToken> ForCurrentThread();
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    void MarkEnded() { ended_.store(true, std::memory_order_release); }

  private:
    std::atomic<bool> ended_{false};
};

class TDB_Engine_Component_Meta {
  public:
    TDB_Engine_Component_Meta(std::int32_t idx, const TDBEngine_Config& config);
    virtual ~TDB_Engine_Component_Meta() = default;
    TDB_Engine_Component_Meta(const TDB_Engine_Component_Meta&) = delete;
    TDB_Engine_Component_Meta& operator=(const TDB_Engine_Component_Meta&) = delete;

    std::chrono::system_clock::time_point Created() const { return created_; }
    std::uint32_t ThreadID() const { return threadId_; }
    std::int32_t Idx() const { return idx_; }
    const TDBEngine_Config& Config() const { return config_; }
    bool ThreadEnded() const { return threadHandle_->Ended(); }

  protected:
    bool destroying_ = false;

  private:
    std::chrono::system_clock::time_point created_;
    std::uint32_t threadId_;
    std::shared_ptr<const ThreadLifeToken> threadHandle_;
    std::int32_t idx_;
    const TDBEngine_Config& config_;
};

// Index 0 of a thread: its session, created and connected with the component.
class TDB_Engine_Component_Base final : public TDB_Engine_Component_Meta {
  public:
    explicit TDB_Engine_Component_Base(const TDBEngine_Config& config);
    ~TDB_Engine_Component_Base() override;

    TDB_Engine_Session_Base& Session() { return *session_; }

  private:
    std::unique_ptr<TDB_Engine_Session_Base> session_;
};

// Indexes from 1 up: the reusable per-thread objects. The table and query objects of the result
// set layer attach here; the component object is the caller's class.
class TDB_Engine_Component final : public TDB_Engine_Component_Meta {
  public:
    TDB_Engine_Component(std::int32_t idx, const TDBEngine_Config& config,
                         TDB_Engine_Component_Base& componentBase,
                         const DbMainThreadExecutor& mainThread);
    ~TDB_Engine_Component() override;

    TDB_Engine_Component_Base& ComponentBase() { return componentBase_; }
    // Created on first use, bound to the thread's session.
    TDBTableEngine& Table();
    TDBQueryEngine& Query();
    DbEngineComponentObject* ComponentObject() const { return component_.get(); }
    std::type_index ComponentClass() const { return componentClass_; }
    void SetComponentObject(std::unique_ptr<DbEngineComponentObject> object,
                            std::type_index componentClass);

  private:
    TDB_Engine_Component_Base& componentBase_;
    TDBTableEngine::EnginePtr table_;
    TDBQueryEngine::EnginePtr query_;
    const DbMainThreadExecutor& mainThread_;
    std::unique_ptr<DbEngineComponentObject> component_;
    std::type_index componentClass_ = typeid(void);
};

// The per-thread entries, keyed "<thread id>/<index>". Owns its values.
class TDBEngine_Component_List {
  public:
    static std::string getKey(std::uint32_t threadId, std::int32_t idx);

    TDB_Engine_Component_Meta* getComponent(std::uint32_t threadId, std::int32_t idx) const;
    void Add(std::unique_ptr<TDB_Engine_Component_Meta> component);
    // Every entry of the thread, the index-0 entry (and so its session) last. A thread without
    // an index-0 entry is left alone.
    void RemoveComponentsForThread(std::uint32_t threadId);
    std::set<std::uint32_t> getThreads() const;
    void Clear();
    std::size_t Count() const { return items_.size(); }

  private:
    std::map<std::string, std::unique_ptr<TDB_Engine_Component_Meta>> items_;
};

struct DbEngineOptions {
    // The sweep that frees the entries of ended threads; the task base runs without it.
    bool garbageCollectorThread = false;
    int garbageCollectorSleepMS = 10000;
    int garbageCollectorSleepCount = 1;
    DbMainThreadExecutor mainThread;
};

// The facade of all SQL: one session per thread, created on the thread's first request.
class TDB_Engine {
  public:
    // Takes the configuration; it is freed with the engine when the engine became its owner.
    TDB_Engine(std::unique_ptr<TDBEngine_Config> config, bool garbageCollectorThread);
    TDB_Engine(std::unique_ptr<TDBEngine_Config> config, DbEngineOptions options);
    static DbEngineOptions OptionsWithCollector(bool garbageCollectorThread);
    virtual ~TDB_Engine();
    TDB_Engine(const TDB_Engine&) = delete;
    TDB_Engine& operator=(const TDB_Engine&) = delete;

    bool Paused() const;
    void SetPaused(bool paused);

    // The calling thread's session, created and connected on first use.
    TDB_Engine_Session_Base& Session();

    // The calling thread's reusable table and query of index `idx` (>= 1). They belong to the
    // engine; freeing one from outside is refused.
    TDBTableEngine& Table(std::int32_t idx);
    TDBQueryEngine& Query(std::int32_t idx);

    // New result sets and executors on the calling thread's session, owned by the caller, who
    // frees them on the same thread.
    std::unique_ptr<TDBQueryExt> QueryExt(std::string sql);
    std::unique_ptr<TDBQueryExt> QueryExt(const char* sql) { return QueryExt(std::string(sql)); }
    std::unique_ptr<TDBQueryExt> QueryExt(bool dontUseFieldCache);
    DbTableExtPtr TableExt(std::string tableName);
    DbTableExtPtr TableExt(const char* tableName) { return TableExt(std::string(tableName)); }
    DbTableExtPtr TableExt(bool dontUseFieldCache);
    std::unique_ptr<TDBExecSQLExt> ExecSQLExt();
    // Affected rows.
    std::int64_t QueryExecSQL(std::string_view sql);
    // The server writes the query's result to a CSV file on its own machine.
    virtual void DumpSQLResultToCsv(std::string_view sql, std::string_view fileName);
    bool TableExists(std::string_view tableName);

    // The calling thread's component object of index `idx` (>= 1), an instance of T created on
    // the main thread on first use; a different class for the same index is refused.
    template <class T>
    T& VCLComponent(std::int32_t idx);

    // Disconnects the calling thread's session when forced or when nothing is active on it.
    void CloseSession(bool force);
    // Frees the entries of a thread (0: the calling thread), its session last.
    void RemoveComponentsForThread(std::uint32_t threadId);
    std::string GetComponentsDebugInfoForThread(std::uint32_t threadId) const;

    // One sweep of the garbage collector: frees the entries of every thread that has ended.
    void CollectEndedThreads();
    // The periods the garbage collector has gone through, paused or not (0 without one).
    std::uint64_t CollectorRounds() const;

    TDBEngine_Config& Config() const { return *config_; }
    TSimpleLock& Lock() const { return lock_; }
    std::size_t ComponentCount() const;
    bool HasSessionForThread(std::uint32_t threadId) const;

    // Raises TDB_Engine_Exception_Paused on any thread but the main one while paused.
    void CheckPaused() const;

  protected:
    TDB_Engine_Component_Meta& GetThreadComponent(std::int32_t idx);
    TDB_Engine_Component& GetIndexedComponent(std::int32_t idx, const char* what);

  private:
    DbEngineComponentObject& VCLComponentImpl(
        std::int32_t idx, std::type_index componentClass,
        const std::function<std::unique_ptr<DbEngineComponentObject>()>& create);
    TDB_Engine_Component_Meta* LookupThreadComponent(std::uint32_t threadId,
                                                     std::int32_t idx) const;

    bool paused_ = false;
    std::unique_ptr<TDBEngine_Config> ownedConfig_;
    TDBEngine_Config* config_;
    WorkerThreadPtr<TDB_Engine_Thread> thread_;
    mutable TSimpleLock lock_{true, "TDB_Engine"};
    TDBEngine_Component_List list_;
    DbMainThreadExecutor mainThread_;
};

template <class T>
T& TDB_Engine::VCLComponent(std::int32_t idx) {
    static_assert(std::is_base_of_v<DbEngineComponentObject, T>,
                  "a component class derives from DbEngineComponentObject");
    return static_cast<T&>(VCLComponentImpl(idx, typeid(T), [] { return std::make_unique<T>(); }));
}

}  // namespace mendrake
