/*
 * Gives each thread its own database session, along with numbered table, query and component
 * objects that work over it. All of them sit in one list keyed by thread id and index, guarded by
 * lock_; index 0 is the session. Session, Table, Query and the other entry points go through
 * GetThreadComponent, which finds the calling thread's entry or creates and connects it. Entries
 * above 0 refer to their thread's session, so removal frees them first. Each entry also holds a
 * token marked when its thread ends, by which the collector thread finds entries to free and a
 * reused thread id is noticed.
 */
#include "db/db_engine.h"

#include <mutex>
#include <vector>

#include "platform/thread_identity.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

// Lives in thread-local storage, so its destructor runs as the thread exits. Components share the
// token and can still ask it after the thread and this holder are gone.
struct ThreadLifeHolder {
    std::shared_ptr<ThreadLifeToken> token = std::make_shared<ThreadLifeToken>();
    ~ThreadLifeHolder() { token->MarkEnded(); }
};

}  // namespace

// --- the garbage collector --------------------------------------------------------------------

void TDB_Engine_Thread::DoWork() {
    // One round of the collector; the locking is done inside the engine's method.
    engine_.CollectEndedThreads();
}

// --- main-thread executor ---------------------------------------------------------------------

void DbMainThreadExecutor::Invoke(const std::function<void()>& work) const {
    // VCLComponentImpl uses the object its work creates as soon as this returns, so the invoke
    // hook has to run the work to its end first. With no hook, or already on the main thread, the
    // work runs directly.
    if (invoke && !IsMainThread()) {
        invoke(work);
    } else {
        work();
    }
}

// Unlike Invoke, this hands the work to the hook even on the main thread. Without a hook it runs
// at once on the calling thread.
void DbMainThreadExecutor::Post(std::function<void()> work) const {
    if (post) {
        post(std::move(work));
    } else {
        work();
    }
}

std::shared_ptr<const ThreadLifeToken> ThreadLifeToken::ForCurrentThread() {
    // Created on a thread's first call; later calls on that thread return the same token, so all
    // its components see the end together.
    thread_local ThreadLifeHolder holder;
    return holder.token;
}

// --- components -------------------------------------------------------------------------------

TDB_Engine_Component_Meta::TDB_Engine_Component_Meta(std::int32_t idx,
                                                     const TDBEngine_Config& config)
    : created_(std::chrono::system_clock::now()),
      threadId_(CurrentThreadId()),
      threadHandle_(ThreadLifeToken::ForCurrentThread()),
      idx_(idx),
      config_(config) {}

// Carries index 0 and connects while being built. If Connect raises, the object never exists and
// no entry reaches the list.
TDB_Engine_Component_Base::TDB_Engine_Component_Base(const TDBEngine_Config& config)
    : TDB_Engine_Component_Meta(0, config),
      session_(std::make_unique<TDB_Engine_Session_Base>(config)) {
    session_->Connect();
}

TDB_Engine_Component_Base::~TDB_Engine_Component_Base() {
    destroying_ = true;
    session_.reset();
}

// Keeps a reference to the session's component without owning it, so that component has to outlive
// this one.
TDB_Engine_Component::TDB_Engine_Component(std::int32_t idx, const TDBEngine_Config& config,
                                           TDB_Engine_Component_Base& componentBase,
                                           const DbMainThreadExecutor& mainThread)
    : TDB_Engine_Component_Meta(idx, config),
      componentBase_(componentBase),
      mainThread_(mainThread) {}

TDB_Engine_Component::~TDB_Engine_Component() {
    destroying_ = true;
    if (!component_)
        return;
    try {
        // Runs while the thread's session still exists, which the removal order of the list
        // ensures. An error is logged, since a destructor must not let it out.
        component_->CloseAndDetach();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "TDB_Engine_Component.Destroy");
    }
    // Component objects are the main thread's: freed there, without waiting for it.
    std::shared_ptr<DbEngineComponentObject> object(std::move(component_));
    mainThread_.Post([object]() mutable { object.reset(); });
}

// Created on first use, then the same object each time. One that is still open is returned as it
// stands, index included.
TDBTableEngine& TDB_Engine_Component::Table() {
    if (!table_)
        table_ = TDBTableEngine::Create(componentBase_.Session());
    // A closed table handed out again starts without the index of its previous use.
    if (!table_->Active())
        table_->SetIndexName("");
    return *table_;
}

TDBQueryEngine& TDB_Engine_Component::Query() {
    if (!query_)
        query_ = TDBQueryEngine::Create(componentBase_.Session());
    return *query_;
}

void TDB_Engine_Component::SetComponentObject(std::unique_ptr<DbEngineComponentObject> object,
                                              std::type_index componentClass) {
    component_ = std::move(object);
    componentClass_ = componentClass;
}

// --- the list ---------------------------------------------------------------------------------

std::string TDBEngine_Component_List::getKey(std::uint32_t threadId, std::int32_t idx) {
    // For thread 12 and index 3 the key is "12/3". The slash keeps threads apart in prefix
    // searches: "1/" does not match "12/3".
    return std::to_string(threadId) + "/" + std::to_string(idx);
}

TDB_Engine_Component_Meta* TDBEngine_Component_List::getComponent(std::uint32_t threadId,
                                                                  std::int32_t idx) const {
    auto it = items_.find(getKey(threadId, idx));
    return it == items_.end() ? nullptr : it->second.get();
}

// The key is built before the component is moved away. emplace does not replace an entry under the
// same key, so callers look it up first.
void TDBEngine_Component_List::Add(std::unique_ptr<TDB_Engine_Component_Meta> component) {
    std::string key = getKey(component->ThreadID(), component->Idx());
    items_.emplace(std::move(key), std::move(component));
}

// Does nothing when the thread has no index 0 entry. Otherwise the thread's other entries are
// freed first and the session last, because closing them may need it.
void TDBEngine_Component_List::RemoveComponentsForThread(std::uint32_t threadId) {
    auto base = items_.find(getKey(threadId, 0));
    if (base == items_.end())
        return;
    const std::string prefix = std::to_string(threadId) + "/";
    std::vector<std::unique_ptr<TDB_Engine_Component_Meta>> others;
    for (auto it = items_.lower_bound(prefix);
         it != items_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        if (it == base) {
            ++it;
            continue;
        }
        // Entries are moved out and destroyed after the loop, so no destructor runs while the map
        // is being walked.
        others.push_back(std::move(it->second));
        it = items_.erase(it);
    }
    others.clear();
    // Taken out of the map before it is freed, so the list no longer holds the entry when the
    // session closes.
    std::unique_ptr<TDB_Engine_Component_Meta> session = std::move(base->second);
    items_.erase(base);
    session.reset();
}

// Returns a copy made from the index 0 entries, so a caller may remove threads from the list while
// looping over it.
std::set<std::uint32_t> TDBEngine_Component_List::getThreads() const {
    std::set<std::uint32_t> threads;
    for (const auto& [key, component] : items_) {
        if (component->Idx() == 0)
            threads.insert(component->ThreadID());
    }
    return threads;
}

void TDBEngine_Component_List::Clear() {
    // Components of index 1 and up lean on their thread's session: they go first.
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second->Idx() != 0) {
            std::unique_ptr<TDB_Engine_Component_Meta> component = std::move(it->second);
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    while (!items_.empty()) {
        // Only sessions are left by now. Each is destroyed at the end of its round, after its
        // entry is gone.
        std::unique_ptr<TDB_Engine_Component_Meta> component = std::move(items_.begin()->second);
        items_.erase(items_.begin());
    }
}

// --- the engine -------------------------------------------------------------------------------

TDB_Engine::TDB_Engine(std::unique_ptr<TDBEngine_Config> config, bool garbageCollectorThread)
    : TDB_Engine(std::move(config), OptionsWithCollector(garbageCollectorThread)) {}

DbEngineOptions TDB_Engine::OptionsWithCollector(bool garbageCollectorThread) {
    DbEngineOptions options;
    options.garbageCollectorThread = garbageCollectorThread;
    return options;
}

TDB_Engine::TDB_Engine(std::unique_ptr<TDBEngine_Config> config, DbEngineOptions options)
    : ownedConfig_(std::move(config)),
      config_(ownedConfig_.get()),
      mainThread_(std::move(options.mainThread)) {
    if (config_ == nullptr)
        throw DbDevError("DEV: TDB_Engine needs a configuration");
    config_->SetOwner(this);
    if (options.garbageCollectorThread) {
        thread_ = MakeWorkerThread<TDB_Engine_Thread>(*this);
        // The sleep settings are made before the thread starts, so they hold from its first round.
        thread_->SetSleepMS(options.garbageCollectorSleepMS);
        thread_->SetSleepCount(options.garbageCollectorSleepCount);
        thread_->SetPaused(false);  // starts it
    }
}

TDB_Engine::~TDB_Engine() {
    // Pausing first turns away requests from threads other than the main one. The collector is
    // then stopped before lock_ is taken, because its round needs the same lock and waiting for it
    // under the lock could hang.
    SetPaused(true);
    StopAndFreeWorkerThread(thread_, false, true);
    {
        SessionCheckSilencer silence;
        SimpleLockWriteGuard lock(lock_);
        list_.Clear();
    }
    // Somebody else recorded itself as the configuration's owner first: theirs to free.
    if (!config_->OwnObject(this))
        static_cast<void>(ownedConfig_.release());
}

bool TDB_Engine::Paused() const {
    SimpleLockReadGuard lock(lock_);
    return paused_;
}

// lock_ is released before the worker is told, as the worker's own round takes that lock.
void TDB_Engine::SetPaused(bool paused) {
    {
        SimpleLockWriteGuard lock(lock_);
        paused_ = paused;
    }
    if (thread_)
        thread_->SetPaused(paused);
}

// The main thread is let through even while paused; other threads get the exception.
void TDB_Engine::CheckPaused() const {
    if (Paused() && !IsMainThread())
        throw TDB_Engine_Exception_Paused();
}

// The lock covers the search only. The pointer returned stays good as long as nobody removes that
// thread's entries.
TDB_Engine_Component_Meta* TDB_Engine::LookupThreadComponent(std::uint32_t threadId,
                                                             std::int32_t idx) const {
    SimpleLockReadGuard lock(lock_);
    return list_.getComponent(threadId, idx);
}

// Finds or creates the calling thread's entry. If the first request on thread 12 is Table(2),
// neither "12/2" nor "12/0" exists: a session is built and connected, then component 2 on top of
// it, and both are added. Later calls take the short way out through the lookup.
TDB_Engine_Component_Meta& TDB_Engine::GetThreadComponent(std::int32_t idx) {
    CheckPaused();
    const std::uint32_t threadId = CurrentThreadId();
    if (auto* found = LookupThreadComponent(threadId, idx)) {
        if (!found->ThreadEnded())
            return *found;
        // The kernel gave an ended thread's id to this one before a sweep freed the old entries.
        SessionCheckSilencer silence;
        // The old entries belong to a thread that is gone, so the new thread gets a session of its
        // own instead of inheriting that one.
        RemoveComponentsForThread(threadId);
    }

    // Created (and connected) outside the lock; only this thread ever adds its own keys.
    std::unique_ptr<TDB_Engine_Component_Meta> newBase;
    // Declared after newBase, so if an exception leaves while both are still held here, this one
    // is destroyed first and its session outlives it.
    std::unique_ptr<TDB_Engine_Component_Meta> created;
    if (idx <= 0) {
        newBase = std::make_unique<TDB_Engine_Component_Base>(*config_);
    } else {
        auto* base = static_cast<TDB_Engine_Component_Base*>(LookupThreadComponent(threadId, 0));
        if (base == nullptr) {
            newBase = std::make_unique<TDB_Engine_Component_Base>(*config_);
            base = static_cast<TDB_Engine_Component_Base*>(newBase.get());
        }
        created = std::make_unique<TDB_Engine_Component>(idx, *config_, *base, mainThread_);
    }
    // The reference survives the moves below: they pass on ownership, while the object stays where
    // it is.
    TDB_Engine_Component_Meta& result = created ? *created : *newBase;
    SimpleLockWriteGuard lock(lock_);
    if (newBase)
        list_.Add(std::move(newBase));
    if (created)
        list_.Add(std::move(created));
    return result;
}

TDB_Engine_Component& TDB_Engine::GetIndexedComponent(std::int32_t idx, const char* what) {
    // Index 0 is the session's component, a different class. Refusing anything below 1 is what
    // makes the unchecked cast below valid.
    if (idx < 1) {
        throw TDB_Engine_Exception(std::string("TDB_Engine.") + what +
                                   " Idx must be greater then 0!");
    }
    return static_cast<TDB_Engine_Component&>(GetThreadComponent(idx));
}

TDB_Engine_Session_Base& TDB_Engine::Session() {
    return static_cast<TDB_Engine_Component_Base&>(GetThreadComponent(0)).Session();
}

TDBTableEngine& TDB_Engine::Table(std::int32_t idx) {
    return GetIndexedComponent(idx, "Table").Table();
}

TDBQueryEngine& TDB_Engine::Query(std::int32_t idx) {
    return GetIndexedComponent(idx, "Query").Query();
}

std::unique_ptr<TDBQueryExt> TDB_Engine::QueryExt(std::string sql) {
    // The namespace is spelled out because the member functions of the same name would hide the
    // free ones. The other wrappers below do so for the same reason.
    return mendrake::QueryExt(Session(), std::move(sql));
}

std::unique_ptr<TDBQueryExt> TDB_Engine::QueryExt(bool dontUseFieldCache) {
    return mendrake::QueryExt(Session(), dontUseFieldCache);
}

DbTableExtPtr TDB_Engine::TableExt(std::string tableName) {
    return mendrake::TableExt(Session(), std::move(tableName));
}

DbTableExtPtr TDB_Engine::TableExt(bool dontUseFieldCache) {
    return mendrake::TableExt(Session(), dontUseFieldCache);
}

std::unique_ptr<TDBExecSQLExt> TDB_Engine::ExecSQLExt() {
    return mendrake::ExecSQLExt(Session());
}

std::int64_t TDB_Engine::QueryExecSQL(std::string_view sql) {
    return mendrake::QueryExecSQL(Session(), sql);
}

void TDB_Engine::DumpSQLResultToCsv(std::string_view sql, std::string_view fileName) {
    mendrake::DumpSQLResultToCsv(Session(), sql, fileName);
}

bool TDB_Engine::TableExists(std::string_view tableName) {
    return mendrake::TableExists(Session(), tableName);
}

// Keeps one object for each thread and index. The first request fixes its class; asking for
// another class under that index raises, since the caller could not use the object as that type.
DbEngineComponentObject& TDB_Engine::VCLComponentImpl(
    std::int32_t idx, std::type_index componentClass,
    const std::function<std::unique_ptr<DbEngineComponentObject>()>& create) {
    TDB_Engine_Component& component = GetIndexedComponent(idx, "Component");
    if (DbEngineComponentObject* existing = component.ComponentObject()) {
        if (component.ComponentClass() != componentClass) {
            throw DbDevError("DEV: Mismatch classes");
        }
        return *existing;
    }
    std::unique_ptr<DbEngineComponentObject> object;
    mainThread_.Invoke([&] { object = create(); });
    // Only creation goes to the main thread; binding runs on the calling one, whose session it
    // concerns. The object is stored afterwards, so a failed bind leaves the component empty and
    // the next call creates anew.
    object->BindToSession(*this);
    DbEngineComponentObject& result = *object;
    component.SetComponentObject(std::move(object), componentClass);
    return result;
}

// Looks the session up without creating one. Unless forced, it stays open while it has connection
// objects or a transaction. The entry remains in the list either way.
void TDB_Engine::CloseSession(bool force) {
    auto* base =
        static_cast<TDB_Engine_Component_Base*>(LookupThreadComponent(CurrentThreadId(), 0));
    if (base == nullptr)
        return;
    TDB_Engine_Session_Base& session = base->Session();
    if (force || (session.ConnectionObjects().Empty() && !session.InTransaction())) {
        session.Close();
    }
}

void TDB_Engine::RemoveComponentsForThread(std::uint32_t threadId) {
    // 0 stands for the calling thread.
    if (threadId == 0)
        threadId = CurrentThreadId();
    SimpleLockWriteGuard lock(lock_);
    list_.RemoveComponentsForThread(threadId);
}

std::string TDB_Engine::GetComponentsDebugInfoForThread(std::uint32_t threadId) const {
    (void)threadId;
    return {};
}

std::uint64_t TDB_Engine::CollectorRounds() const {
    return thread_ ? thread_->Rounds() : 0;
}

void TDB_Engine::CollectEndedThreads() {
    SessionCheckSilencer silence;
    // Held for the whole sweep, so lookups from other threads wait until the ended threads'
    // sessions are freed.
    SimpleLockWriteGuard lock(lock_);
    for (std::uint32_t threadId : list_.getThreads()) {
        const TDB_Engine_Component_Meta* base = list_.getComponent(threadId, 0);
        if (base != nullptr && base->ThreadEnded())
            list_.RemoveComponentsForThread(threadId);
    }
}

std::size_t TDB_Engine::ComponentCount() const {
    SimpleLockReadGuard lock(lock_);
    return list_.Count();
}

bool TDB_Engine::HasSessionForThread(std::uint32_t threadId) const {
    // Only looks; unlike Session it never creates or connects anything.
    return LookupThreadComponent(threadId, 0) != nullptr;
}

}  // namespace mendrake
