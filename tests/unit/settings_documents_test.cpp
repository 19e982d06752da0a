// The two settings documents of the Atlases row as classes: member names and value forms that
// the suite's other components read, the agent GUID ban set, the splash-logo version, the
// certificates, the listen-port rule, and the overlay that keeps members of later versions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "config/json.h"
#include "config/settings_overlay.h"
#include "config/sf_custom_settings.h"
#include "config/tcp_server_config.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;

Json Parse(const std::string& text) {
    return Json::parse(text);
}

// The order of members carries no meaning to the suite's readers: compare documents as trees.
nlohmann::json Tree(const Json& value) {
    // Json keeps members in document order, while nlohmann::json sorts them by name. Dumping and
    // parsing again therefore drops the order of members but still compares the order of array
    // elements.
    return nlohmann::json::parse(value.dump());
}

// Returns the names in the order Json holds them, which the overlay tests need because Tree would
// hide it.
std::vector<std::string> MemberNames(const Json& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items())
        names.push_back(name);
    return names;
}

TEST(CustomSettingsDocument, AFreshDocumentWritesEveryMemberUnderTheSuitesNames) {
    const Json written = TSfAtlases_CustomSettings::Create()->ToJson(true);
    EXPECT_EQ(Tree(written), Tree(Parse(R"({"customCertificate":false,
        "permanentSettings":{"disableScreenshots":false},
        "migrationWizard_v10":false,"blockAgentConnections":false,
        "taskAlert":{"adminCenterInfo":false,"webAccessInfo":false},
        "agentSplashLogoBase64":"","hideWebAccessAndAPIServer":false,
        "agentGUIDPolicy":{"GUIDBanList":[],"policyType":0}})")));
}

TEST(CustomSettingsDocument, ADocumentLoadsAndWritesBackUnchanged) {
    // All members but blockAgentConnections and webAccessInfo differ from a fresh document's
    // values, so one that is lost on loading would come back as its default and fail the
    // comparison.
    const Json stored = Parse(R"({"customCertificate":true,
        "permanentSettings":{"disableScreenshots":true},
        "migrationWizard_v10":true,"blockAgentConnections":false,
        "taskAlert":{"adminCenterInfo":true,"webAccessInfo":false},
        "agentSplashLogoBase64":"iVBORw0KGgo=","hideWebAccessAndAPIServer":true,
        "agentGUIDPolicy":{"GUIDBanList":["{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}"],
                           "policyType":3}})");
    auto settings = TSfAtlases_CustomSettings::Create();
    settings->FromJson(stored, true);
    EXPECT_TRUE(settings->PermanentSettings->DisableScreenshots);
    EXPECT_EQ(settings->AgentGUIDPolicy->PolicyType, TPolicyType::ptResetNew);
    EXPECT_EQ(Tree(settings->ToJson(true)), Tree(stored));
}

TEST(CustomSettingsDocument, TheBanSetHoldsTheGUIDsAmongTheStoredStrings) {
    const std::string upper = "{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}";
    const std::string lower = "{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}";
    auto settings = TSfAtlases_CustomSettings::Create();
    settings->FromJson(Parse(R"({"agentGUIDPolicy":{"GUIDBanList":[")" + upper + R"(",")" + lower +
                             R"(","abc"]}})"),
                       true);
    const TAgentGUIDPolicy& policy = *settings->AgentGUIDPolicy;
    // The list keeps the three strings exactly as stored, while the set is built from the GUID
    // values: upper and lower are the same GUID and "abc" is none, which leaves a count of 1.
    EXPECT_THAT(policy.GUIDBanList(), ElementsAre(upper, lower, "abc"));
    EXPECT_TRUE(policy.IsBannedGUID(*Guid::FromText(upper)));
    EXPECT_EQ(policy.BannedGUIDCount(), 1u);
    // Writing uses the list and not the set, so "abc" and the second spelling are not lost when
    // the document is saved.
    EXPECT_EQ(settings->ToJson(true)["agentGUIDPolicy"]["GUIDBanList"],
              Json::array({upper, lower, "abc"}));
}

TEST(CustomSettingsDocument, OnlyTheBracedThirtyEightCharacterFormIsAGUID) {
    struct Case {
        const char* text;
        bool isGuid;
    };
    // The accepted length is 38: two braces, 32 hex digits and 4 hyphens. The rejected rows break
    // one rule each: a missing or extra brace, a digit beyond F, an underscore for a hyphen, or a
    // hyphen one place too late.
    const Case cases[] = {
        {"{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}", true},
        {"{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}", true},
        {"{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93)", true},  // the closing character is not examined
        {"0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93", false},
        {"{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93", false},
        {"{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}}", false},
        {"{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F9G}", false},
        {"{0B7C3F1A_5D2E-4C8B-9A61-7E4D2C1B0F93}", false},
        {"{0B7C3F1A5-D2E-4C8B-9A61-7E4D2C1B0F93}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Guid::FromText(c.text).has_value(), c.isGuid) << c.text;
    }
    // The text form is always upper case, so the spelling that was read is not kept in the Guid.
    EXPECT_EQ(Guid::FromText("{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}")->ToString(),
              "{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}");
}

TEST(CustomSettingsDocument, AddBannedGUIDAppendsOnlyANewGUIDInUpperCase) {
    auto policy = TAgentGUIDPolicy::Create();
    policy->SetGUIDBanList({"{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}", "abc"});

    // The comparison is by GUID value, so the lower-case entry already counts as present: nothing
    // is appended and its stored spelling is not rewritten.
    policy->AddBannedGUID(*Guid::FromText("{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}"));
    EXPECT_THAT(policy->GUIDBanList(),
                ElementsAre("{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}", "abc"));

    const auto added = *Guid::FromText("{a1b2c3d4-e5f6-4711-8899-aabbccddeeff}");
    policy->AddBannedGUID(added);
    EXPECT_THAT(policy->GUIDBanList(), ElementsAre("{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}", "abc",
                                                   "{A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF}"));
    EXPECT_TRUE(policy->IsBannedGUID(added));
    // Two of the three strings are GUIDs; "abc" stays in the list but is not counted.
    EXPECT_EQ(policy->BannedGUIDCount(), 2u);

    // Replacing the list must rebuild the set too, or a GUID that was taken off the list would
    // stay banned.
    policy->SetGUIDBanList({});
    EXPECT_FALSE(policy->IsBannedGUID(added));
    EXPECT_EQ(policy->BannedGUIDCount(), 0u);
}

TEST(CustomSettingsDocument, APolicyTypeOutsideTheFourNamesLoadsAsBan) {
    for (const char* stored : {"4", "-1", "\"x\""}) {
        auto settings = TSfAtlases_CustomSettings::Create();
        // Starts from a type other than ptBan, so the check passes only if loading really sets
        // ptBan and does not just leave the old value.
        settings->AgentGUIDPolicy->PolicyType = TPolicyType::ptResetNew;
        settings->FromJson(
            Parse(std::string(R"({"agentGUIDPolicy":{"policyType":)") + stored + "}}"), true);
        EXPECT_EQ(settings->AgentGUIDPolicy->PolicyType, TPolicyType::ptBan) << stored;
    }
}

TEST(CustomSettingsDocument, TheSplashLogoVersionIsTheSha1OfTheLogoText) {
    auto settings = TSfAtlases_CustomSettings::Create();
    // Without a logo the version is empty, not the SHA-1 of an empty text, which is the non-empty
    // digest checked further down.
    EXPECT_EQ(settings->AgentSplashLogoVersion(), "");
    // The published SHA-1 test vectors (FIPS 180-2).
    settings->SetAgentSplashLogoBase64("abc");
    EXPECT_EQ(settings->AgentSplashLogoVersion(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Loading a document must refresh the version just as the setter does.
    settings->FromJson(Parse(R"({"agentSplashLogoBase64":
        "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"})"),
                       true);
    EXPECT_EQ(settings->AgentSplashLogoVersion(), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // UTF-8 bytes: "é" is C3 A9.
    settings->SetAgentSplashLogoBase64("\xC3\xA9");
    EXPECT_EQ(settings->AgentSplashLogoVersion(), Sha1Hex("\xC3\xA9"));
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // A document without the logo member clears the logo set before, and the version goes with it.
    settings->FromJson(Json::object(), true);
    EXPECT_EQ(settings->AgentSplashLogoVersion(), "");
    // The version is derived from the logo text, so it is not written to the document.
    EXPECT_FALSE(settings->ToJson(true).contains("agentSplashLogoVersion"));
}

TEST(ServerConfigDocument, AFreshDocumentWritesEveryMemberUnderTheSuitesNames) {
    // "defautCertificate" is the spelling used in the stored document. Correcting it would make
    // existing certificates go unread.
    EXPECT_EQ(Tree(TTkTCPServerConfig::Create()->ToJson(true)), Tree(Parse(R"({
        "defautCertificate":{"X509PEMChain":"","privateKeyPEM":""},
        "customCertificates":[],"customConsolePort":0,"customAgentAndroidPort":0})")));
}

TEST(ServerConfigDocument, TwoCertificatesSurviveALoadAndStoreInOrder) {
    const Json stored = Parse(R"({
        "defautCertificate":{"X509PEMChain":"-----BEGIN CERTIFICATE-----\nD\n","privateKeyPEM":"KD"},
        "customCertificates":[{"X509PEMChain":"C1","privateKeyPEM":"K1"},
                              {"X509PEMChain":"C2","privateKeyPEM":"K2"}],
        "customConsolePort":4000,"customAgentAndroidPort":-5})");
    auto config = TTkTCPServerConfig::Create();
    config->FromJson(stored, true);
    EXPECT_EQ(config->GetCustomCertificatesList(), (TCerts{{"C1", "K1"}, {"C2", "K2"}}));
    // A port outside the usable range is loaded and written back as it is; the range rule is
    // applied in GetListenPort instead.
    EXPECT_EQ(config->CustomAgentAndroidPort, -5);
    EXPECT_EQ(Tree(config->ToJson(true)), Tree(stored));
}

TEST(ServerConfigDocument, SetAlternateCertificatesReplacesTheListInArrayOrder) {
    auto config = TTkTCPServerConfig::Create();
    // An entry is put in first to show that the call replaces the list and does not append to it.
    config->CustomCertificates.Add(TCertificate::Create("old", "old key"));
    config->SetAlternateCertificates({{"A", "KA"}, {"B", "KB"}, {"C", "KC"}});
    EXPECT_EQ(config->GetCustomCertificatesList(), (TCerts{{"A", "KA"}, {"B", "KB"}, {"C", "KC"}}));
    EXPECT_EQ(Tree(config->ToJson(true)["customCertificates"][2]),
              Tree(Parse(R"({"X509PEMChain":"C","privateKeyPEM":"KC"})")));
    config->SetAlternateCertificates({});
    EXPECT_TRUE(config->CustomCertificates.IsEmpty());
}

TEST(ServerConfigDocument, GetListenPortTakesOnlyPortsFromOneTo65534) {
    struct Case {
        std::int32_t port;
        std::uint16_t expected;
    };
    // The second argument, 6443, is the fallback for ports outside 1 to 65534. The range must be
    // checked on the 32-bit value before narrowing: 65536 cut to 16 bits would be 0, and INT_MAX
    // would be 65535.
    const Case cases[] = {{0, 6443},     {-1, 6443},      {65535, 6443},
                          {65536, 6443}, {INT_MIN, 6443}, {INT_MAX, 6443},
                          {1, 1},        {65534, 65534},  {4000, 4000}};
    for (const auto& c : cases) {
        EXPECT_EQ(TTkTCPServerConfig::GetListenPort(c.port, 6443), c.expected) << c.port;
    }
}

TEST(SettingsOverlay, MembersOfLaterVersionsStayInTheirStoredOrder) {
    const Json stored = Parse(R"({"zeta":1,"customConsolePort":7,"alpha":{"x":[1,2]},
        "defautCertificate":{"future":"keep","privateKeyPEM":"K"}})");
    const Json written = Parse(R"({"defautCertificate":{"X509PEMChain":"","privateKeyPEM":"K"},
        "customCertificates":[],"customConsolePort":0,"customAgentAndroidPort":0})");
    const Json result = OverlaySettingsDocument(stored, written);
    // Stored members keep their places, whether known or not. Members found only in the written
    // document follow in its order, here customCertificates and then customAgentAndroidPort.
    EXPECT_THAT(MemberNames(result),
                ElementsAre("zeta", "customConsolePort", "alpha", "defautCertificate",
                            "customCertificates", "customAgentAndroidPort"));
    // For a member in both documents the written value wins, so the stored 7 becomes 0; "alpha" is
    // only in the stored one and is kept whole.
    EXPECT_EQ(result["customConsolePort"], 0);
    EXPECT_EQ(result["alpha"], Parse(R"({"x":[1,2]})"));
    // Nested objects are merged by the same rule: "future" survives in first place and
    // X509PEMChain is added at the end.
    EXPECT_THAT(MemberNames(result["defautCertificate"]),
                ElementsAre("future", "privateKeyPEM", "X509PEMChain"));
}

TEST(SettingsOverlay, AListElementKeepsItsOwnMembersOnlyWhileItsDeclaredOnesAreUnchanged) {
    const Json stored = Parse(R"({"customCertificates":[
        {"X509PEMChain":"C1","privateKeyPEM":"K1","expires":"2030"},
        {"X509PEMChain":"C2","privateKeyPEM":"K2","expires":"2031"}]})");
    const Json same = Parse(R"({"customCertificates":[
        {"X509PEMChain":"C1","privateKeyPEM":"K1"},{"X509PEMChain":"C2","privateKeyPEM":"K2"}]})");
    EXPECT_EQ(OverlaySettingsDocument(stored, same), stored);

    // The second element now holds another certificate. The stored "expires" of 2031 belonged to
    // C2 and must not be carried over to N, while the unchanged C1 keeps its 2030.
    const Json replaced = Parse(R"({"customCertificates":[
        {"X509PEMChain":"C1","privateKeyPEM":"K1"},{"X509PEMChain":"N","privateKeyPEM":"NK"}]})");
    EXPECT_EQ(OverlaySettingsDocument(stored, replaced)["customCertificates"],
              Parse(R"([{"X509PEMChain":"C1","privateKeyPEM":"K1","expires":"2030"},
                        {"X509PEMChain":"N","privateKeyPEM":"NK"}])"));

    const Json shorter =
        Parse(R"({"customCertificates":[{"X509PEMChain":"C1","privateKeyPEM":"K1"}]})");
    // The lists differ in length, so the written one is taken as it stands: even C1, whose
    // declared members are unchanged, comes out without "expires".
    EXPECT_EQ(OverlaySettingsDocument(stored, shorter), shorter);
}

TEST(SettingsOverlay, AStoredValueOfTheWrongKindIsReplaced) {
    const Json stored =
        Parse(R"({"permanentSettings":[1,2],"agentGUIDPolicy":{"GUIDBanList":"x"}})");
    const Json written = Parse(R"({"permanentSettings":{"disableScreenshots":true},
        "agentGUIDPolicy":{"GUIDBanList":[],"policyType":0}})");
    // There is nothing to merge between an array and an object, or a string and an array, so the
    // written value replaces the stored one at whatever depth the kinds differ.
    EXPECT_EQ(OverlaySettingsDocument(stored, written), written);
    // The same holds for the root: a stored document that is not an object gives way to the
    // written one.
    EXPECT_EQ(OverlaySettingsDocument(Json::array(), written), written);
}

}  // namespace
}  // namespace mendrake
