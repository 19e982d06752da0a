-- Settings tasks: a custom-settings document with something for every task to change or show.
-- Web access is hidden, the agent GUID policy disconnects old agents and bans a GUID, the same
-- GUID in lower case and a text that is no GUID; "permanentSettings" and the document itself
-- carry members of a later suite version, which every task keeps. The server configuration stays
-- empty (it is encrypted with the demo's own secrets): ServerConfigResetPorts writes the complete
-- default document, and `mendrake-cli -DecryptServerConfig` shows it.
UPDATE atlases SET
    customsettings = '{"customCertificate":false,'
        '"permanentSettings":{"disableScreenshots":false,"disableRemoteAudio":false},'
        '"migrationWizard_v10":false,"blockAgentConnections":false,'
        '"taskAlert":{"adminCenterInfo":true,"webAccessInfo":false},'
        '"agentSplashLogoBase64":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",'
        '"hideWebAccessAndAPIServer":true,"agentGUIDPolicy":{"GUIDBanList":['
        '"{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}","{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}","abc"],'
        '"policyType":1},"legacyTheme":"dark"}',
    credentials = 'DOMAIN\svc-skyfold',
    serverconfig = ''::bytea;
