#include "tasks/agent_queue/corrupted_streams.h"

#include <array>
#include <cstdint>
#include <string>

#include "db/db_engine.h"
#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/keyed_pages.h"
#include "db/sql_state.h"
#include "runtime/diagnostic_log.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

// Reads every byte of the stream on the server (a length would read only the header) and sends
// back 32 characters, whatever the size of the message.
constexpr std::string_view kProbeSql = "SELECT md5(Stream) FROM AgentDataImportQueue WHERE Id=:p";

// Why a message counts as corrupted, or empty when it is sound. Errors that say nothing about
// the stored data propagate.
std::string Probe(TDB_Engine_Session_Base& session, std::int64_t id) {
    const std::array<DbValue, 1> params = {DbValue(id)};
    const std::array<TFieldType, 1> types = {TFieldType::ftLargeint};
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

}  // namespace

void TryRemoveCorruptedStreams(TMendrakeTasksBase& tasks) {
    tasks.DoExecSQL(kReindexQueue);
    auto& session = tasks.Engine().Session();
    std::int64_t undeleted = 0;
    const KeyedPagesQuery ids{"AgentDataImportQueue", "Id", {}, {}};
    ForEachRowByKey(session, ids, [&](const KeyedRow& row) {
        const std::string reason = Probe(session, row.key);
        if (reason.empty())
            return;
        const std::string id = std::to_string(row.key);
        tasks.DoLog("Invalid Stream Id=" + id);
        LogToFile("Invalid Stream Id=" + id + ": " + reason);
        try {
            tasks.DoExecSQL("DELETE FROM AgentDataImportQueue WHERE Id=" + id);
        } catch (const DbConnectionLostError&) {
            throw;  // whether the deletion happened is unknown; nothing more can be sent
        } catch (const DbError& e) {
            LogExceptionToFile(e);
            tasks.DoLog(e);
            ++undeleted;
        }
    });
    tasks.DoExecSQL(kVacuumQueue);
    if (undeleted > 0) {
        throw Error(std::to_string(undeleted) +
                    " corrupted message(s) could not be deleted; the errors are in the log above");
    }
}

}  // namespace mendrake
