#pragma once

// The custom-settings document of the suite (Atlases.CustomSettings, plain JSON text): flags of
// the console and the agents, the permanent settings, the task alerts, the agent splash logo and
// the agent GUID policy with its ban list. The suite's other components read the same text, so
// the member names and value forms below are fixed.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "config/property_table.h"

namespace mendrake {

// A GUID as the ban list holds it: 16 bytes, compared by value.
class Guid {
  public:
    // The 38-character text form: "{", groups of 8, 4, 4, 4 and 12 hexadecimal digits (either
    // case) separated by "-", then one closing character that is not examined.
    static std::optional<Guid> FromText(std::string_view text);
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits.
    std::string ToString() const;

    friend auto operator<=>(const Guid&, const Guid&) = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

class TPermanentSettings : public TkConfigurationOf<TPermanentSettings> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties();

    bool DisableScreenshots = false;
};

// Kept and written back; no task changes it.
class TTaskAlert : public TkConfigurationOf<TTaskAlert> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties();

    bool AdminCenterInfo = false;
    bool WebAccessInfo = false;
};

// Stored as its ordinal number.
enum class TPolicyType { ptBan, ptDisconnectOld, ptDisconnectNew, ptResetNew };
constexpr int EnumerationSize(TPolicyType) {
    return 4;
}

// The suite's policy for agent GUIDs and its list of banned agent GUIDs. The list keeps every
// string as stored (also those that are no GUIDs); the ban set holds the GUIDs among them and is
// guarded by its own lock, since the suite asks it from several threads.
class TAgentGUIDPolicy : public TkConfigurationOf<TAgentGUIDPolicy> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties();

    const std::vector<std::string>& GUIDBanList() const { return FGUIDBanList; }
    void SetGUIDBanList(std::vector<std::string> value);
    TPolicyType PolicyType = TPolicyType::ptBan;

    bool IsBannedGUID(const Guid& AGUID) const;
    // Appends the GUID's upper-case braced form unless it is banned already; the test and the
    // extension happen under one hold of the lock.
    void AddBannedGUID(const Guid& AGUID);
    std::size_t BannedGUIDCount() const;

  private:
    std::vector<std::string> FGUIDBanList;
    mutable std::recursive_mutex guidBanLock_;
    std::set<Guid> FGUIDBanDict;
};

class TSfAtlases_CustomSettings : public TkConfigurationOf<TSfAtlases_CustomSettings> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties();

    bool CustomCertificate = false;
    ConfigurationItem<TPermanentSettings> PermanentSettings;
    bool MigrationWizard_v10 = false;
    bool BlockAgentConnections = false;
    ConfigurationItem<TTaskAlert> TaskAlert;
    const std::string& AgentSplashLogoBase64() const { return agentSplashLogoBase64_; }
    void SetAgentSplashLogoBase64(std::string value);
    bool HideWebAccessAndAPIServer = false;
    ConfigurationItem<TAgentGUIDPolicy> AgentGUIDPolicy;

    // Not published: the SHA-1 of the logo text's UTF-8 bytes in 40 lower-case hexadecimal
    // digits, empty for an empty logo. Follows every change of the logo, loads included.
    const std::string& AgentSplashLogoVersion() const { return agentSplashLogoVersion_; }

  private:
    std::string agentSplashLogoBase64_;
    std::string agentSplashLogoVersion_;
};

// The SHA-1 digest of the bytes in 40 lower-case hexadecimal digits.
std::string Sha1Hex(std::string_view bytes);

}  // namespace mendrake
