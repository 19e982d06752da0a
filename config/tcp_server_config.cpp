/*
 * Maps the TCP server's certificates and ports to published properties and converts the custom
 * certificates between configuration objects and plain records. Both directions copy the texts, so
 * changing a returned record does not alter the configuration.
 */
#include "config/tcp_server_config.h"

#include <utility>

namespace mendrake {

PropertyDeclarations TCertificate::PublishedProperties() {
    return {Published("X509PEMChain", &TCertificate::X509PEMChain),
            Published("PrivateKeyPEM", &TCertificate::PrivateKeyPEM)};
}

std::shared_ptr<TCertificate> TCertificate::Create(std::string AX509PEMChain,
                                                   std::string APrivateKeyPEM) {
    // The call without arguments is the inherited one, which the header's using declaration keeps
    // visible beside this overload.
    auto certificate = Create();
    certificate->X509PEMChain = std::move(AX509PEMChain);
    certificate->PrivateKeyPEM = std::move(APrivateKeyPEM);
    return certificate;
}

PropertyDeclarations TTkTCPServerConfig::PublishedProperties() {
    using S = TTkTCPServerConfig;
    return {Published("DefautCertificate", &S::DefautCertificate),
            Published("CustomCertificates", &S::CustomCertificates),
            Published("CustomConsolePort", &S::CustomConsolePort),
            Published("CustomAgentAndroidPort", &S::CustomAgentAndroidPort)};
}

TCerts TTkTCPServerConfig::GetCustomCertificatesList() const {
    TCerts certs;
    certs.reserve(CustomCertificates.Count());
    for (const TCertificate& certificate : CustomCertificates)
        certs.push_back({certificate.X509PEMChain, certificate.PrivateKeyPEM});
    return certs;
}

void TTkTCPServerConfig::SetAlternateCertificates(const TCerts& ACerts) {
    // Clearing first makes this a replacement; an empty array leaves no custom certificates.
    CustomCertificates.Clear();
    for (const TCert& cert : ACerts)
        CustomCertificates.Add(TCertificate::Create(cert.X509PEMChain, cert.PrivateKeyPEM));
}

std::uint16_t TTkTCPServerConfig::GetListenPort(std::int32_t APort, std::uint16_t ADefaultPort) {
    // Both bounds are tested before narrowing, so 70000 selects the default instead of being cut
    // to 4464. Negative values and 65535 select it too.
    return APort > 0 && APort < 65535 ? static_cast<std::uint16_t>(APort) : ADefaultPort;
}

}  // namespace mendrake
