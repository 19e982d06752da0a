#pragma once

#include <string>
#include <vector>

namespace mendrake {

class IniFile;
class ServiceControl;

// After a run: for each of the suite's service and the database service that is stopped now,
// "The run left TalvekSkyfold stopped; start it again with: COMMAND", COMMAND the service's
// "Start" line of its "[Service NAME]" section in Mendrake.ini for the command backend,
// "systemctl start NAME.service" for systemd. The suite's service stays stopped by design, even
// after a trial; nothing else in the run's lines says so or how to undo it.
std::vector<std::string> ServicesLeftStoppedLines(const ServiceControl& services,
                                                  const IniFile& settings);

}  // namespace mendrake
