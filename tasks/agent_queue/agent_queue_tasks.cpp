/*
 * Defines two repairs of the import queue: one is a single DELETE, the other a routine with its
 * own walk over the messages.
 */
#include "tasks/agent_queue/agent_queue_tasks.h"

#include "tasks/agent_queue/corrupted_streams.h"
#include "tasks/framework/task_rows.h"

namespace mendrake {

// ROW_NUMBER counts by id within each group: ids 5, 8 and 9 with equal content get 1, 2 and 3, so
// 8 and 9 are deleted. PARTITION BY puts NULLs together, so NULL streams of one host and type
// count as repeats too. The plan of the second task is handwritten text: its "1000" has to follow
// kCorruptedStreamProbePage, and its steps the order in TryRemoveCorruptedStreamsInPages.
std::vector<TaskDefinition> AgentQueueTasks() {
    return {
        StatementTask(
            "RemoveDuplicatesInAgentDataImportQueue",
            "Deletes repeated agent data messages (same host, type, length and digest), keeping "
            "the oldest of each.",
            "DELETE FROM AgentDataImportQueue WHERE id IN (   SELECT id FROM (     SELECT       "
            "id, hostguid, datamessagetype, length(stream), md5(stream),       ROW_NUMBER() OVER( "
            "PARTITION BY hostguid, datamessagetype, length(stream), md5(stream) ORDER BY id) AS "
            "row_num       FROM AgentDataImportQueue   ) t   WHERE t.row_num > 1 )"),
        // A failed probe inside a transaction would abort it, and VACUUM FULL needs auto-commit.
        CustomTask("TryRemoveCorruptedAgentDataImportQueueStreams",
                   "Deletes the agent data messages whose stored stream the server cannot read, "
                   "then compacts the queue.",
                   TryRemoveCorruptedStreams, TrialRun::Refused,
                   {PlanSql(kReindexQueue),
                    PlanVaries("reads the streams of 1000 messages per query (md5 of Stream over a "
                               "JSON list of ids); a page the server cannot read is read again "
                               "one message at a time (SELECT md5(Stream) FROM "
                               "AgentDataImportQueue WHERE Id=:p); deletes each message the "
                               "server cannot read with DELETE FROM AgentDataImportQueue WHERE "
                               "Id=..., one statement per message"),
                    PlanSql(kVacuumQueue)}),
    };
}

}  // namespace mendrake
