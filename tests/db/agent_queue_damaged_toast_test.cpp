// CTest fixture: test_cluster

// A stream that the server itself cannot read: one TOAST chunk of a stored message is changed
// on disk while the cluster is stopped. Needs a cluster of its own (it is stopped and started).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "db/engine_config.h"
#include "db/sql_trace.h"
#include "support/build_paths.h"
#include "support/test_installation.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::size_t kPageSize = 8192;

std::uint32_t ReadU32(const char* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);  // the cluster was written on this very machine
    return value;
}

// Moves the chunk in the first line of the file's first page to sequence number 7, so the value
// it belongs to can no longer be put together. Checks first that the tuple is the expected chunk.
void DamageFirstChunk(const std::string& file, std::uint32_t chunkId) {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(io) << file;
    std::string page(kPageSize, '\0');
    io.read(page.data(), kPageSize);
    ASSERT_TRUE(io);
    const std::size_t kFirstLinePointer = 24;  // after the page header
    const std::uint32_t linePointer = ReadU32(page.data() + kFirstLinePointer);
    const std::size_t tuple = linePointer & 0x7FFF;
    const std::size_t tHoff = static_cast<unsigned char>(page[tuple + 22]);
    const std::size_t data = tuple + tHoff;  // chunk_id oid, then chunk_seq int4
    ASSERT_LT(data + 8, kPageSize);
    ASSERT_EQ(ReadU32(page.data() + data), chunkId);
    ASSERT_EQ(ReadU32(page.data() + data + 4), 0u);
    const std::uint32_t wrongSeq = 7;
    std::memcpy(page.data() + data + 4, &wrongSeq, sizeof wrongSeq);
    io.seekp(0);
    io.write(page.data(), kPageSize);
    ASSERT_TRUE(io.flush());
}

// The walk probes the messages a page at a time; the damaged one sits inside a page of sound
// ones, so the page's probe fails and the page is probed again message by message: only the
// damaged one is reported and deleted, exactly as a probe per message would have it.
TEST(AgentQueueDamagedToast, AnUnreadableStreamInsideAPageIsDeletedWhileSoundMessagesStay) {
    test::DedicatedCluster cluster(test::SourceDir());
    // Random bytes do not compress, so 6000 of them go to the TOAST table in four chunks. The
    // damaged message goes first into the empty table: its first chunk is line 1 of page 0.
    const std::string randomStream =
        "(SELECT decode(string_agg(lpad(to_hex((random() * 255)::int), 2, '0'), ''), 'hex') "
        "FROM generate_series(1, 6000 + n))";
    cluster.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) SELECT n, 'A', "
        "1, " +
        randomStream + " FROM (VALUES (5)) v(n)");
    cluster.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) SELECT n, 'A', "
        "1, " +
        randomStream +
        " FROM generate_series(1, 9) n WHERE n NOT IN (3, 5, 8);"
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES "
        "(3, 'B', 1, 'inline'), (8, 'B', 1, 'inline too')");
    const std::string kDigests =
        "SELECT string_agg(id || ':' || md5(stream), ',' ORDER BY id) FROM agentdataimportqueue "
        "WHERE id <> 5";
    const std::string soundDigests = cluster.Scalar(kDigests);
    const std::string toast = cluster.Scalar(
        "SELECT reltoastrelid::regclass FROM pg_class WHERE relname = 'agentdataimportqueue'");
    const std::string chunkId =
        cluster.Scalar("SELECT chunk_id FROM " + toast + " WHERE ctid = '(0,1)' AND chunk_seq = 0");
    ASSERT_FALSE(chunkId.empty());
    const std::string file = cluster.Scalar("SHOW data_directory") + "/" +
                             cluster.Scalar("SELECT pg_relation_filepath('" + toast + "')");

    cluster.Exec("CHECKPOINT");
    ASSERT_EQ(test::RunProgram({"/bin/sh", "-c", cluster.ServiceCommand("stop")}).exitCode, 0);
    DamageFirstChunk(file, static_cast<std::uint32_t>(std::stoul(chunkId)));
    cluster.EnsureRunning();
    try {
        cluster.Scalar("SELECT md5(stream) FROM agentdataimportqueue WHERE id = 5");
        FAIL() << "the damaged stream is still readable";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("chunk"));
    }

    // The connection's SQL trace shows what was sent: the page's probe, then one probe per
    // message of the page.
    const auto trace = SqlFileTrace::DefaultFile();
    std::filesystem::remove(trace);
    DbEngineSwitches switches;
    switches.sqlMonitor = true;
    std::vector<std::string> lines;
    {
        TMendrakeTasks tasks(
            [&](const std::string& line) { lines.push_back(line); },
            std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL,
                                               test::DedicatedCluster::kDatabase, "Skyfold",
                                               cluster.Password(), "127.0.0.1", cluster.Port(),
                                               "damaged toast test", false, 15, switches));
        tasks.RunTask("TryRemoveCorruptedAgentDataImportQueueStreams");
    }
    EXPECT_THAT(
        lines,
        ElementsAre("[TryRemoveCorruptedAgentDataImportQueueStreams - BEGIN]",
                    "SQL: REINDEX TABLE AgentDataImportQueue", "Affected rows: 0",
                    "Invalid Stream Id=5", "SQL: DELETE FROM AgentDataImportQueue WHERE Id=5",
                    "Affected rows: 1", "SQL: VACUUM FULL AgentDataImportQueue", "Affected rows: 0",
                    "[TryRemoveCorruptedAgentDataImportQueueStreams - END]"));
    EXPECT_EQ(cluster.Scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM "
                             "agentdataimportqueue"),
              "1,2,3,4,6,7,8,9");
    EXPECT_EQ(cluster.Scalar(kDigests), soundDigests);

    std::vector<std::string> probes;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("] Execute: ") == std::string::npos)
            continue;
        if (line.find("jsonb_array_elements_text") != std::string::npos)
            probes.push_back("page");
        else if (line.find("SELECT md5(Stream) FROM AgentDataImportQueue WHERE Id=") !=
                 std::string::npos)
            probes.push_back("message");
    }
    EXPECT_THAT(probes, ElementsAre("page", "message", "message", "message", "message", "message",
                                    "message", "message", "message", "message"));
}

}  // namespace
}  // namespace mendrake
