#pragma once

// The server-configuration document of the suite's TCP server (Atlases.ServerConfig, stored
// encrypted): its certificates and its two custom ports. The member "defautCertificate" is
// spelled as the suite spells it, without the l.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/property_table.h"

namespace mendrake {

// A certificate chain and its private key, both PEM text.
class TCertificate : public TkConfigurationOf<TCertificate> {
  public:
    using TkConfigurationOf::Create;
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties();

    // A certificate with default values that then holds both texts.
    static std::shared_ptr<TCertificate> Create(std::string AX509PEMChain,
                                                std::string APrivateKeyPEM);

    std::string X509PEMChain;
    std::string PrivateKeyPEM;
};

struct TCert {
    std::string X509PEMChain;
    std::string PrivateKeyPEM;
    bool operator==(const TCert&) const = default;
};
using TCerts = std::vector<TCert>;

class TTkTCPServerConfig : public TkConfigurationOf<TTkTCPServerConfig> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties();

    ConfigurationItem<TCertificate> DefautCertificate;
    TTkConfigurationList<TCertificate> CustomCertificates;
    std::int32_t CustomConsolePort = 0;
    std::int32_t CustomAgentAndroidPort = 0;

    // One record per custom certificate, in list order.
    TCerts GetCustomCertificatesList() const;
    // Replaces the custom certificates by one per record, in array order.
    void SetAlternateCertificates(const TCerts& ACerts);

    // APort when it lies in 1..65534, otherwise ADefaultPort: a stored 0 selects the default.
    static std::uint16_t GetListenPort(std::int32_t APort, std::uint16_t ADefaultPort);
};

}  // namespace mendrake
