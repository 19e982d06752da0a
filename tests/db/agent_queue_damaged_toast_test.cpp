// CTest fixture: test_cluster

// A stream that the server itself cannot read: one TOAST chunk of a stored message is changed
// on disk while the cluster is stopped. Needs a cluster of its own (it is stopped and started).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "db/engine_config.h"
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

TEST(AgentQueueDamagedToast, AnUnreadableStreamIsDeletedWhileSoundMessagesStay) {
    test::DedicatedCluster cluster(MENDRAKE_SOURCE_DIR);
    // Random bytes do not compress, so 6000 of them go to the TOAST table in four chunks. The
    // damaged message goes first into the empty table: its first chunk is line 1 of page 0.
    const std::string randomStream =
        "(SELECT decode(string_agg(lpad(to_hex((random() * 255)::int), 2, '0'), ''), 'hex') "
        "FROM generate_series(1, 6000))";
    cluster.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES "
        "(1, 'A', 1, " +
        randomStream + ")");
    cluster.Exec(
        "INSERT INTO agentdataimportqueue (id, hostguid, datamessagetype, stream) VALUES "
        "(2, 'A', 1, " +
        randomStream + "), (3, 'B', 1, 'inline')");
    const std::string soundDigest =
        cluster.Scalar("SELECT md5(stream) FROM agentdataimportqueue WHERE id = 2");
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
        cluster.Scalar("SELECT md5(stream) FROM agentdataimportqueue WHERE id = 1");
        FAIL() << "the damaged stream is still readable";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("chunk"));
    }

    std::vector<std::string> lines;
    TMendrakeTasks tasks(
        [&](const std::string& line) { lines.push_back(line); },
        std::make_unique<TDBEngine_Config>(
            "", TDBEngine_SSLMode::dbsDisableSSL, test::DedicatedCluster::kDatabase, "Skyfold",
            cluster.Password(), "127.0.0.1", cluster.Port(), "damaged toast test", false, 15));
    tasks.RunTask("TryRemoveCorruptedAgentDataImportQueueStreams");
    EXPECT_THAT(
        lines,
        ElementsAre("[TryRemoveCorruptedAgentDataImportQueueStreams - BEGIN]",
                    "SQL: REINDEX TABLE AgentDataImportQueue", "Affected rows: 0",
                    "Invalid Stream Id=1", "SQL: DELETE FROM AgentDataImportQueue WHERE Id=1",
                    "Affected rows: 1", "SQL: VACUUM FULL AgentDataImportQueue", "Affected rows: 0",
                    "[TryRemoveCorruptedAgentDataImportQueueStreams - END]"));
    EXPECT_EQ(cluster.Scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM "
                             "agentdataimportqueue"),
              "2,3");
    EXPECT_EQ(cluster.Scalar("SELECT md5(stream) FROM agentdataimportqueue WHERE id = 2"),
              soundDigest);
}

}  // namespace
}  // namespace mendrake
