// The note after a run on the services it left stopped: the start command is the one the
// configured backend would use, read from Mendrake.ini for the command backend.
#include "app/services_left_stopped.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/ini_file.h"
#include "services/service_control.h"
#include "services/service_manager.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Services in fixed states; nothing is started or stopped by the note.
class StatesOnly : public ServiceManager {
  public:
    // The map is taken by value and moved in, so each test can write its states inline and they
    // stay fixed for the object's life.
    explicit StatesOnly(std::map<std::string, TServiceState> states) : states_(std::move(states)) {}
    TServiceState QueryState(const std::string& name) override {
        // A name that is not in the map reads as ssUnknown, not ssStopped; the empty map at the
        // end of the test relies on this.
        const auto it = states_.find(name);
        return it == states_.end() ? TServiceState::ssUnknown : it->second;
    }
    bool Start(const std::string&) override { return false; }
    bool Stop(const std::string&) override { return false; }
    std::optional<int> QueryExitCode(const std::string&) override { return std::nullopt; }

  private:
    std::map<std::string, TServiceState> states_;
};

TEST(ServicesLeftStopped, NamesEachStoppedServiceWithItsBackendsStartCommand) {
    // Each "[Service NAME]" section carries that service's own Start command, and the note is
    // expected to repeat it word for word.
    const IniFile command = IniFile::Parse(
        "[Services]\nBackend=command\n[Service TalvekSkyfold]\nStart=/opt/sf/start-suite\n"
        "[Service TkDBSrvr]\nStart=/opt/sf/start-db\n");
    // No service sections are needed here: for systemd the command is built from the service name,
    // as in "systemctl start TalvekSkyfold.service".
    const IniFile systemd = IniFile::Parse("[Services]\nBackend=systemd\n");

    StatesOnly suiteStopped(
        {{"TalvekSkyfold", TServiceState::ssStopped}, {"TkDBSrvr", TServiceState::ssRunning}});
    // TkDBSrvr is the only name passed in, yet the note also covers TalvekSkyfold, so that name
    // does not come from the caller.
    const ServiceControl suiteOnly(suiteStopped, "TkDBSrvr");
    EXPECT_THAT(ServicesLeftStoppedLines(suiteOnly, command),
                ElementsAre("The run left TalvekSkyfold stopped; start it again with: "
                            "/opt/sf/start-suite"));
    // The states are the same as in the check above; only the settings differ, so only the command
    // after the colon may change.
    EXPECT_THAT(ServicesLeftStoppedLines(suiteOnly, systemd),
                ElementsAre("The run left TalvekSkyfold stopped; start it again with: "
                            "systemctl start TalvekSkyfold.service"));

    StatesOnly bothStopped(
        {{"TalvekSkyfold", TServiceState::ssStopped}, {"TkDBSrvr", TServiceState::ssStopped}});
    const ServiceControl both(bothStopped, "TkDBSrvr");
    // ElementsAre also checks the order: TalvekSkyfold comes first and TkDBSrvr second, with one
    // line for each stopped service.
    EXPECT_THAT(ServicesLeftStoppedLines(both, command),
                ElementsAre("The run left TalvekSkyfold stopped; start it again with: "
                            "/opt/sf/start-suite",
                            "The run left TkDBSrvr stopped; start it again with: "
                            "/opt/sf/start-db"));

    // Running, or unknown to the service manager: nothing to say.
    StatesOnly running(
        {{"TalvekSkyfold", TServiceState::ssRunning}, {"TkDBSrvr", TServiceState::ssRunning}});
    EXPECT_THAT(ServicesLeftStoppedLines(ServiceControl(running, "TkDBSrvr"), command), IsEmpty());
    // With no states at all both services are ssUnknown. The note must not claim that the run left
    // them stopped, nor offer a start command for a service that may not exist.
    StatesOnly none({});
    EXPECT_THAT(ServicesLeftStoppedLines(ServiceControl(none, "TkDBSrvr"), systemd), IsEmpty());
}

}  // namespace
}  // namespace mendrake
