/*
 * Creates or refreshes a login role that can read the public schema. The password is generated and
 * turned into a verifier before the transaction starts; inside it the role is looked up, created
 * or altered, and then given its grants, which need the role to exist. Small builders supply the
 * lookup and grant statements to both the task and its plan, so their wording agrees, but the
 * order of steps is written out in each and must be changed in both.
 */
#include "tasks/repairs/skyfold_view_role.h"

#include <string.h>

#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/password_verifier.h"
#include "db/quoted_sql.h"
#include "platform/ascii.h"
#include "platform/guid.h"
#include "platform/ini_file.h"
#include "tasks/framework/statement_facts.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {
namespace {

// The generated password, wiped from memory when it goes.
class Secret {
  public:
    explicit Secret(std::string text) : text_(std::move(text)) {}
    // explicit_bzero is used because a compiler may drop a plain memset on memory about to be
    // freed.
    ~Secret() { explicit_bzero(text_.data(), text_.size()); }
    // Copying is barred so that no second copy is left to outlive the wipe.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

std::string Role() {
    return QuotedSQLIdentifier(kSkyfoldViewRole);
}

// Compares the name as a string, case included, which fits a role created under its quoted,
// mixed-case name.
std::string RoleExistsSql() {
    return "SELECT 1 FROM pg_roles WHERE rolname=" + QuotedSQLStr(kSkyfoldViewRole);
}

// `database` quoted as an identifier, or a placeholder in a plan.
std::string GrantConnectSql(std::string_view database) {
    return "GRANT CONNECT ON DATABASE " + std::string(database) + " TO " + Role();
}

std::string GrantUsageSql() {
    return "GRANT USAGE ON SCHEMA public TO " + Role();
}

std::string GrantSelectSql() {
    return "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + Role();
}

}  // namespace

// A missing setting and an empty one both give the default.
std::string SkyfoldViewPasswordPrefix(const IniFile& settings) {
    std::string prefix = settings.ReadString("Tasks", "SkyfoldViewPasswordPrefix", "");
    return prefix.empty() ? std::string(kDefaultSkyfoldViewPasswordPrefix) : prefix;
}

void CheckRoleSkyfoldView(TMendrakeTasksBase& tasks) {
    auto& session = tasks.Engine().Session();
    // The database this connection uses, as the server knows it.
    const std::string database =
        QuotedSQLIdentifier(ascii::ToLower(tasks.Engine().Config().ConnectDatabaseName()));
    std::string verifier;
    {
        // Lives only in this block, so the password is wiped before the transaction begins and
        // only the verifier remains.
        const Secret password(SkyfoldViewPasswordPrefix(tasks.Settings()) + NewGuidText());
        verifier = ScramVerifier(session, kSkyfoldViewRole, password.Text());
    }

    InTaskTransaction(tasks, [&] {
        const DbValue exists = session.ExecSQLScalar(RoleExistsSql());
        // No row means no such role, so emptiness is tested before the value is read as a number.
        const bool found = !exists.IsEmpty() && exists.AsInt64() == 1;
        // PostgreSQL stores a string already in SCRAM verifier form as it is, without hashing it
        // again.
        session.ExecSQL(std::string(found ? "ALTER" : "CREATE") + " ROLE " + Role() +
                        " LOGIN ENCRYPTED PASSWORD " + QuotedSQLStr(verifier));
        session.ExecSQL(GrantConnectSql(database));
        session.ExecSQL(GrantUsageSql());
        // Covers the tables that exist at this moment; those created later need another run.
        session.ExecSQL(GrantSelectSql());
    });
}

std::vector<PlanStep> CheckRoleSkyfoldViewPlan() {
    const std::string role = Role();
    return {PlanSql(kStartTransactionSql),
            PlanSql(RoleExistsSql()),
            PlanVaries("ALTER ROLE " + role +
                       " LOGIN ENCRYPTED PASSWORD '...' when the role exists, CREATE ROLE " + role +
                       " LOGIN ENCRYPTED PASSWORD '...' when not; the password is new and never "
                       "shown"),
            PlanSql(GrantConnectSql(PlanPlaceholder("the database of the connection"))),
            PlanSql(GrantUsageSql()),
            PlanSql(GrantSelectSql()),
            PlanSql(kCommitSql)};
}

}  // namespace mendrake
