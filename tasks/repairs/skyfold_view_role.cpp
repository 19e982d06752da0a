#include "tasks/repairs/skyfold_view_role.h"

#include <string.h>

#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/password_verifier.h"
#include "db/quoted_sql.h"
#include "install/program_settings.h"
#include "platform/ascii.h"
#include "platform/guid.h"
#include "platform/ini_file.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {
namespace {

// The generated password, wiped from memory when it goes.
class Secret {
  public:
    explicit Secret(std::string text) : text_(std::move(text)) {}
    ~Secret() { explicit_bzero(text_.data(), text_.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace

std::string SkyfoldViewPasswordPrefix(const IniFile& settings) {
    std::string prefix = settings.ReadString("Tasks", "SkyfoldViewPasswordPrefix", "");
    return prefix.empty() ? std::string(kDefaultSkyfoldViewPasswordPrefix) : prefix;
}

void CheckRoleSkyfoldView(TMendrakeTasksBase& tasks) {
    auto& session = tasks.Engine().Session();
    const std::string role = QuotedSQLIdentifier(kSkyfoldViewRole);
    // The database this connection uses, as the server knows it.
    const std::string database =
        QuotedSQLIdentifier(ascii::ToLower(tasks.Engine().Config().ConnectDatabaseName()));
    std::string verifier;
    {
        const Secret password(SkyfoldViewPasswordPrefix(ProgramSettings()) + NewGuidText());
        verifier = ScramVerifier(session, kSkyfoldViewRole, password.Text());
    }

    InTaskTransaction(tasks, [&] {
        const DbValue exists = session.ExecSQLScalar("SELECT 1 FROM pg_roles WHERE rolname=" +
                                                     QuotedSQLStr(kSkyfoldViewRole));
        const bool found = !exists.IsEmpty() && exists.AsInt64() == 1;
        session.ExecSQL(std::string(found ? "ALTER" : "CREATE") + " ROLE " + role +
                        " LOGIN ENCRYPTED PASSWORD " + QuotedSQLStr(verifier));
        session.ExecSQL("GRANT CONNECT ON DATABASE " + database + " TO " + role);
        session.ExecSQL("GRANT USAGE ON SCHEMA public TO " + role);
        session.ExecSQL("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role);
    });
}

}  // namespace mendrake
