#include "config/sf_custom_settings.h"
#include "platform/ascii.h"

#include <cryptopp/sha.h>

#include <utility>

namespace mendrake {
namespace {}  // namespace

std::optional<TGUID> TGUID::FromText(std::string_view AText) {
    // Positions of the separators in the braced form; the last character closes it unexamined.
    if (AText.size() != 38 || AText[0] != '{' || AText[9] != '-' || AText[14] != '-' ||
        AText[19] != '-' || AText[24] != '-')
        return std::nullopt;
    TGUID guid;
    std::size_t byte = 0;
    for (std::size_t i = 1; i < 37;) {
        if (AText[i] == '-') {
            ++i;
            continue;
        }
        const int high = ascii::HexValue(AText[i]);
        const int low = ascii::HexValue(AText[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        guid.FBytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return guid;
}

std::string TGUID::ToString() const {
    std::string text = "{";
    for (std::size_t i = 0; i < FBytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += ascii::kUpperHexDigits[FBytes[i] >> 4];
        text += ascii::kUpperHexDigits[FBytes[i] & 0x0F];
    }
    return text + "}";
}

std::string Sha1Hex(std::string_view ABytes) {
    CryptoPP::SHA1 sha1;
    std::array<CryptoPP::byte, CryptoPP::SHA1::DIGESTSIZE> digest{};
    sha1.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(ABytes.data()),
                         ABytes.size());
    std::string text;
    text.reserve(2 * digest.size());
    for (const CryptoPP::byte b : digest) {
        text += ascii::kLowerHexDigits[b >> 4];
        text += ascii::kLowerHexDigits[b & 0x0F];
    }
    return text;
}

TPropertyDeclarations TPermanentSettings::PublishedProperties() {
    return {Published("DisableScreenshots", &TPermanentSettings::DisableScreenshots)};
}

TPropertyDeclarations TTaskAlert::PublishedProperties() {
    return {Published("AdminCenterInfo", &TTaskAlert::AdminCenterInfo),
            Published("WebAccessInfo", &TTaskAlert::WebAccessInfo)};
}

TPropertyDeclarations TAgentGUIDPolicy::PublishedProperties() {
    return {Published("GUIDBanList", &TAgentGUIDPolicy::FGUIDBanList,
                      &TAgentGUIDPolicy::SetGUIDBanList),
            Published("PolicyType", &TAgentGUIDPolicy::PolicyType)};
}

void TAgentGUIDPolicy::SetGUIDBanList(std::vector<std::string> AValue) {
    const std::lock_guard hold(FGUIDBanLock);
    FGUIDBanList = std::move(AValue);
    FGUIDBanDict.clear();
    for (const auto& text : FGUIDBanList) {
        if (const auto guid = TGUID::FromText(text))
            FGUIDBanDict.insert(*guid);
    }
}

bool TAgentGUIDPolicy::IsBannedGUID(const TGUID& AGUID) const {
    const std::lock_guard hold(FGUIDBanLock);
    return FGUIDBanDict.contains(AGUID);
}

void TAgentGUIDPolicy::AddBannedGUID(const TGUID& AGUID) {
    const std::lock_guard hold(FGUIDBanLock);
    if (FGUIDBanDict.contains(AGUID))
        return;
    std::vector<std::string> list = FGUIDBanList;
    list.push_back(AGUID.ToString());
    SetGUIDBanList(std::move(list));
}

std::size_t TAgentGUIDPolicy::BannedGUIDCount() const {
    const std::lock_guard hold(FGUIDBanLock);
    return FGUIDBanDict.size();
}

TPropertyDeclarations TSfAtlases_CustomSettings::PublishedProperties() {
    using S = TSfAtlases_CustomSettings;
    return {Published("CustomCertificate", &S::CustomCertificate),
            Published("PermanentSettings", &S::PermanentSettings),
            Published("MigrationWizard_v10", &S::MigrationWizard_v10),
            Published("BlockAgentConnections", &S::BlockAgentConnections),
            Published("TaskAlert", &S::TaskAlert),
            Published("AgentSplashLogoBase64", &S::FAgentSplashLogoBase64,
                      &S::SetAgentSplashLogoBase64),
            Published("HideWebAccessAndAPIServer", &S::HideWebAccessAndAPIServer),
            Published("AgentGUIDPolicy", &S::AgentGUIDPolicy)};
}

void TSfAtlases_CustomSettings::SetAgentSplashLogoBase64(std::string AValue) {
    FAgentSplashLogoBase64 = std::move(AValue);
    // Text is UTF-8 throughout, so the stored bytes are the UTF-8 bytes.
    FAgentSplashLogoVersion =
        FAgentSplashLogoBase64.empty() ? std::string() : Sha1Hex(FAgentSplashLogoBase64);
}

}  // namespace mendrake
