/*
 * Holds the custom settings and two helpers: GUID text conversion and a SHA-1 digest. The property
 * tables write two members through setters instead of directly, because each has derived state:
 * the ban list feeds a set of parsed GUIDs, the logo text feeds its version digest. Lookups of
 * banned GUIDs use that set, under the same lock that its rebuilding takes.
 */
#include "config/sf_custom_settings.h"
#include "platform/ascii.h"

#include <cryptopp/sha.h>

#include <utility>

namespace mendrake {
namespace {}  // namespace

std::optional<Guid> Guid::FromText(std::string_view text) {
    // Positions of the separators in the braced form; the last character closes it unexamined.
    if (text.size() != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return std::nullopt;
    Guid guid;
    std::size_t byte = 0;
    // Digits are taken in pairs and separators singly. The four fixed separators leave room for at
    // most 16 pairs, so the byte index stays inside the array.
    for (std::size_t i = 1; i < 37;) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        const int high = ascii::HexValue(text[i]);
        const int low = ascii::HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Bytes are kept in text order, "A3" giving 0xA3, with no swapping in the first groups, so
        // ToString can write them straight back.
        guid.bytes_[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return guid;
}

std::string Guid::ToString() const {
    std::string text = "{";
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Separators go before bytes 4, 6, 8 and 10, which yields the 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += ascii::kUpperHexDigits[bytes_[i] >> 4];
        text += ascii::kUpperHexDigits[bytes_[i] & 0x0F];
    }
    return text + "}";
}

std::string Sha1Hex(std::string_view bytes) {
    CryptoPP::SHA1 sha1;
    std::array<CryptoPP::byte, CryptoPP::SHA1::DIGESTSIZE> digest{};
    sha1.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                         bytes.size());
    std::string text;
    text.reserve(2 * digest.size());
    // Each byte gives two digits, high half first; 0x0A becomes "0a", so leading zeros keep the
    // length at 40.
    for (const CryptoPP::byte b : digest) {
        text += ascii::kLowerHexDigits[b >> 4];
        text += ascii::kLowerHexDigits[b & 0x0F];
    }
    return text;
}

PropertyDeclarations TPermanentSettings::PublishedProperties() {
    return {Published("DisableScreenshots", &TPermanentSettings::DisableScreenshots)};
}

PropertyDeclarations TTaskAlert::PublishedProperties() {
    return {Published("AdminCenterInfo", &TTaskAlert::AdminCenterInfo),
            Published("WebAccessInfo", &TTaskAlert::WebAccessInfo)};
}

PropertyDeclarations TAgentGUIDPolicy::PublishedProperties() {
    return {Published("GUIDBanList", &TAgentGUIDPolicy::FGUIDBanList,
                      &TAgentGUIDPolicy::SetGUIDBanList),
            Published("PolicyType", &TAgentGUIDPolicy::PolicyType)};
}

// Rebuilds the set from scratch, so removed entries stop being banned. Text that does not parse
// stays in the list but bans nothing, and duplicates collapse in the set. AddBannedGUID calls this
// with the lock already held, which is why the mutex must be recursive.
void TAgentGUIDPolicy::SetGUIDBanList(std::vector<std::string> value) {
    const std::lock_guard hold(guidBanLock_);
    FGUIDBanList = std::move(value);
    FGUIDBanDict.clear();
    for (const auto& text : FGUIDBanList) {
        if (const auto guid = Guid::FromText(text))
            FGUIDBanDict.insert(*guid);
    }
}

bool TAgentGUIDPolicy::IsBannedGUID(const Guid& AGUID) const {
    const std::lock_guard hold(guidBanLock_);
    return FGUIDBanDict.contains(AGUID);
}

void TAgentGUIDPolicy::AddBannedGUID(const Guid& AGUID) {
    const std::lock_guard hold(guidBanLock_);
    // The test uses parsed values, so an entry stored in lower case also counts as present.
    if (FGUIDBanDict.contains(AGUID))
        return;
    // The setter replaces the whole list, so it gets an extended copy; each addition therefore
    // parses every entry again.
    std::vector<std::string> list = FGUIDBanList;
    list.push_back(AGUID.ToString());
    SetGUIDBanList(std::move(list));
}

std::size_t TAgentGUIDPolicy::BannedGUIDCount() const {
    const std::lock_guard hold(guidBanLock_);
    return FGUIDBanDict.size();
}

PropertyDeclarations TSfAtlases_CustomSettings::PublishedProperties() {
    using S = TSfAtlases_CustomSettings;
    return {Published("CustomCertificate", &S::CustomCertificate),
            Published("PermanentSettings", &S::PermanentSettings),
            Published("MigrationWizard_v10", &S::MigrationWizard_v10),
            Published("BlockAgentConnections", &S::BlockAgentConnections),
            Published("TaskAlert", &S::TaskAlert),
            Published("AgentSplashLogoBase64", &S::agentSplashLogoBase64_,
                      &S::SetAgentSplashLogoBase64),
            Published("HideWebAccessAndAPIServer", &S::HideWebAccessAndAPIServer),
            Published("AgentGUIDPolicy", &S::AgentGUIDPolicy)};
}

void TSfAtlases_CustomSettings::SetAgentSplashLogoBase64(std::string value) {
    // The digest must come after the move and read the member, since the parameter no longer holds
    // the text. It covers the Base64 characters themselves, not the decoded image.
    agentSplashLogoBase64_ = std::move(value);
    // Text is UTF-8 throughout, so the stored bytes are the UTF-8 bytes.
    agentSplashLogoVersion_ =
        agentSplashLogoBase64_.empty() ? std::string() : Sha1Hex(agentSplashLogoBase64_);
}

}  // namespace mendrake
