-- Sample rows for the repair tasks and the agent data import queue, beyond the base sample data.

-- FixUnicodeNames: a map, an event and an action whose names hold characters XML does not
-- allow, beside one whose name is clean and keeps its emoji.
INSERT INTO maps (id, name, network_id, parentmap_id, deleted) VALUES
    (900001, 'Server room' || chr(1) || ' B', NULL, -1, false),
    (900002, 'Clean map 😀', NULL, -1, false);
INSERT INTO events (id, name) VALUES (900001, 'Disk full' || chr(65535));
INSERT INTO actions (id, name, actiontype) VALUES (900001, chr(31) || 'Send mail', 0);

-- RewriteOldHD: relaxed JSON with a comment and a trailing comma (rewritten compact), a message
-- whose integer does not fit 64 bits (left as it is, logged), and a NULL message (deleted).
INSERT INTO hdticketactivitylog (hdticketid, activitylogtype, message) VALUES
    (1, 2, '{ /* migrated */ status: 2, "tags": [ "vip", "sla", ], }'),
    (1, 2, '{ "ticketRef" : 123456789012345678901234567890 }'),
    (1, 3, NULL);

-- RemoveDuplicatesInAgentDataImportQueue: the same message delivered three times.
INSERT INTO agentdataimportqueue (hostguid, datamessagetype, stream)
SELECT '{0D4F2C64-6E0A-4E5B-9C41-7A1E2B3C4D5E}', 9, decode(repeat('c0ffee', 500), 'hex')
FROM generate_series(1, 3);
