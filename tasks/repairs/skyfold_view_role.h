#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tasks/framework/plan_step.h"

namespace mendrake {

class IniFile;
class TMendrakeTasksBase;

inline constexpr std::string_view kSkyfoldViewRole = "SkyfoldView";
// The first characters of every password the role gets; Mendrake.ini may name others in
// [Tasks] SkyfoldViewPasswordPrefix.
inline constexpr std::string_view kDefaultSkyfoldViewPasswordPrefix = "SfV#";

// The password prefix that the settings name, or the default when they name none.
std::string SkyfoldViewPasswordPrefix(const IniFile& settings);

// Creates or updates the read-only login role with a new random password (the prefix and a new
// GUID), and grants it CONNECT on the database and SELECT on the public schema's tables, all in
// one transaction. Only the SCRAM verifier of the password is ever sent; the password itself is
// neither logged nor shown nor kept.
void CheckRoleSkyfoldView(TMendrakeTasksBase& tasks);

// The steps of CheckRoleSkyfoldView, from the statements it sends.
std::vector<PlanStep> CheckRoleSkyfoldViewPlan();

}  // namespace mendrake
