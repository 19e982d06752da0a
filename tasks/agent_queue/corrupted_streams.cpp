#include "tasks/agent_queue/corrupted_streams.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/db_engine.h"
#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/keyed_pages.h"
#include "db/query_ext.h"
#include "db/sql_state.h"
#include "runtime/diagnostic_log.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

// Reads every byte of the stream on the server (a length would read only the header) and sends
// back 32 characters, whatever the size of the message.
constexpr std::string_view kProbeSql = "SELECT md5(Stream) FROM AgentDataImportQueue WHERE Id=:p";

// The same for a page of ids sent as one JSON list: a row for every id, the digest NULL for a
// NULL stream and, with `gone`, for a message no longer there.
constexpr std::string_view kPageProbeSql =
    "SELECT p.id, q.Id IS NULL AS gone, md5(q.Stream) FROM (SELECT CAST(value AS bigint) AS id "
    "FROM jsonb_array_elements_text(CAST(:ids AS jsonb))) p LEFT JOIN AgentDataImportQueue q ON "
    "q.Id = p.id";

// Why a message counts as corrupted, or empty when it is sound. Errors that say nothing about
// the stored data propagate.
std::string Probe(TDB_Engine_Session_Base& session, std::int64_t id) {
    const std::array<DbValue, 1> params = {DbValue(id)};
    const std::array<FieldType, 1> types = {FieldType::ftLargeint};
    try {
        const DbValue digest = session.ExecSQLScalar(kProbeSql, params, types);
        if (digest.IsNull())
            return "the stream is NULL";
        if (digest.IsUnassigned())
            return "the message is gone";
        return {};
    } catch (const DbServerError& e) {
        if (!sqlstate::MeansDataCorrupted(e.SqlState()))
            throw;
        LogExceptionToFile(e);
        return e.what();
    }
}

// The reason for every id of the page (empty when sound), in the order of `ids`; nothing when
// the server could not read the page as a whole: a damaged message, or one that alone outlasts
// the session's statement_timeout. Then its messages are probed one by one, so only the message
// at fault stops its own probe, and the damaged ones before it are still reported and deleted,
// exactly as a walk of single probes would. A cancel, a lock timeout or a lost connection is no
// such error and ends the walk.
std::optional<std::vector<std::string>> ProbePage(TDB_Engine_Session_Base& session,
                                                  const std::vector<std::int64_t>& ids) {
    std::string json = "[";
    for (const std::int64_t id : ids)
        json += (json.size() > 1 ? "," : "") + std::to_string(id);
    json += "]";
    std::unordered_map<std::int64_t, std::string> found;
    try {
        TDBQueryExt probe(session);
        probe.SetSQL(std::string(kPageProbeSql));
        probe.SetParam("ids", DbValue(json));
        probe.OpenFetchAll();
        for (; !probe.Eof(); probe.Next()) {
            const bool gone = probe.Fields(1).AsBoolean();
            const bool isNull = probe.Fields(2).IsNull();
            found[probe.Fields(0).AsLargeInt()] =
                gone ? "the message is gone" : (isNull ? "the stream is NULL" : "");
        }
    } catch (const DbServerError& e) {
        LogExceptionToFile(e, "The probe of a page of messages; probing them one by one");
        return std::nullopt;
    }
    std::vector<std::string> reasons;
    reasons.reserve(ids.size());
    for (const std::int64_t id : ids)
        reasons.push_back(found.at(id));
    return reasons;
}

class CorruptedStreamWalk {
  public:
    explicit CorruptedStreamWalk(TMendrakeTasksBase& tasks)
        : tasks_(tasks), session_(tasks.Engine().Session()) {}

    // Probes the page, then handles its messages in order: a deletion of one never comes before
    // the probe of a later one of the same page, which it cannot change.
    void Handle(const std::vector<std::int64_t>& ids) {
        if (ids.size() > 1) {
            if (const auto reasons = ProbePage(session_, ids)) {
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    if (!(*reasons)[i].empty())
                        Remove(ids[i], (*reasons)[i]);
                }
                return;
            }
        }
        for (const std::int64_t id : ids) {
            if (const std::string reason = Probe(session_, id); !reason.empty())
                Remove(id, reason);
        }
    }

    std::int64_t Undeleted() const { return undeleted_; }

  private:
    void Remove(std::int64_t key, const std::string& reason) {
        const std::string id = std::to_string(key);
        tasks_.DoLog("Invalid Stream Id=" + id);
        LogToFile("Invalid Stream Id=" + id + ": " + reason);
        try {
            tasks_.DoExecSQL("DELETE FROM AgentDataImportQueue WHERE Id=" + id);
        } catch (const DbConnectionLostError&) {
            throw;  // whether the deletion happened is unknown; nothing more can be sent
        } catch (const DbError& e) {
            LogExceptionToFile(e);
            tasks_.DoLog(e);
            ++undeleted_;
        }
    }

    TMendrakeTasksBase& tasks_;
    TDB_Engine_Session_Base& session_;
    std::int64_t undeleted_ = 0;
};

}  // namespace

void TryRemoveCorruptedStreams(TMendrakeTasksBase& tasks) {
    TryRemoveCorruptedStreamsInPages(tasks, kCorruptedStreamProbePage);
}

void TryRemoveCorruptedStreamsInPages(TMendrakeTasksBase& tasks, int probePage) {
    if (probePage <= 0)
        throw Error("DEV: the probe page must hold at least one message");
    tasks.DoExecSQL(kReindexQueue);
    CorruptedStreamWalk walk(tasks);
    std::vector<std::int64_t> page;
    const KeyedPagesQuery ids{"AgentDataImportQueue", "Id", {}, {}};
    ForEachRowByKey(tasks.Engine().Session(), ids, [&](const KeyedRow& row) {
        page.push_back(row.key);
        if (page.size() == static_cast<std::size_t>(probePage)) {
            walk.Handle(page);
            page.clear();
        }
    });
    walk.Handle(page);
    tasks.DoExecSQL(kVacuumQueue);
    if (walk.Undeleted() > 0) {
        throw Error(std::to_string(walk.Undeleted()) +
                    " corrupted message(s) could not be deleted; the errors are in the log above");
    }
}

}  // namespace mendrake
