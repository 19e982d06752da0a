-- Deterministic sample data for the suite's schema (skyfold_schema.sql), of any size:
--     psql -v scale=10 -f sample_data.sql        (scale defaults to 1)
-- Loads into a database that holds the schema and no other data; one transaction, pure SQL.
-- The same scale always gives the same rows: values are computed from the row numbers, and the
-- few random ones come from a fixed seed.
--
-- Besides ordinary rows it holds what the repair and cleanup tasks look for: names with
-- characters XML forbids, duplicated networks, maps, timeline, print-cost, custom-file,
-- licence-template, service-list and agent-queue rows, orphans of deleted hosts and maps, relaxed
-- or broken JSON in the old helpdesk log and in asset-management user items, and helpdesk tickets
-- with everything that hangs on them.

\set ON_ERROR_STOP on
\if :{?scale}
\else
\set scale 1
\endif
SELECT (:'scale' ~ '^[1-9][0-9]{0,4}$') AS scale_ok \gset
\if :scale_ok
\else
DO $$ BEGIN RAISE EXCEPTION 'sample_data.sql: scale must be a whole number from 1 to 99999'; END $$;
\endif

SET client_min_messages = warning;
SET ROLE "Skyfold";
BEGIN;
SELECT setseed(0.20260101) AS seeded \gset

-- Counts per scale unit, used throughout.
CREATE TEMP TABLE k AS SELECT
    :scale * 200 AS hosts,
    :scale * 20 AS nets,        -- top-level networks
    :scale * 4 AS dupnets,      -- duplicates of every fifth top-level network
    :scale * 50 AS fausers;

-- A braced upper-case GUID derived from a text, as the suite writes GUIDs.
CREATE FUNCTION pg_temp.guid(t text) RETURNS text LANGUAGE sql IMMUTABLE
    AS $$ SELECT '{' || upper(md5(t)::uuid::text) || '}' $$;

-- Hosts -----------------------------------------------------------------------------------------

-- Every 25th host is marked deleted; every 40th name (and a few other columns) carries
-- characters outside the XML range (U+0001, U+000B, U+001F, U+FFFE, U+FFFF) beside allowed ones
-- (tab, line feed, an emoji, letters outside ASCII).
INSERT INTO hosts (id, hostguid, name, info1, info2, snmpname, snmpsystem, snmplocation,
                   snmpsystemdescription, description, miscproperties, deleted)
SELECT i, pg_temp.guid('host' || i),
       CASE i % 40
           WHEN 7 THEN 'ws-' || i || chr(1) || '-bad'
           WHEN 17 THEN 'ws-' || i || chr(11) || chr(65534)
           WHEN 27 THEN 'Zażółć-' || i || chr(65535)
           WHEN 37 THEN 'ws-' || i || chr(9) || '😀' || chr(31)
           ELSE 'ws-' || lpad(i::text, 5, '0') END,
       CASE WHEN i % 50 = 3 THEN 'Room ' || i || chr(2) ELSE 'Room ' || (i % 12) END,
       'Floor ' || (i % 4),
       CASE WHEN i % 60 = 11 THEN 'snmp' || chr(65534) || i ELSE 'ws-' || i END,
       'Linux',
       CASE WHEN i % 70 = 13 THEN 'Rack ' || chr(12) || i ELSE 'Rack ' || (i % 9) END,
       'Debian GNU/Linux 12' || CASE WHEN i % 80 = 19 THEN chr(65535) ELSE '' END,
       CASE WHEN i % 90 = 23 THEN 'line one' || chr(10) || 'line two' || chr(8)
            ELSE 'Workstation ' || i END,
       '{"cpu":' || (i % 8 + 1) || ',"ramMB":' || (i % 4 + 1) * 4096 || '}',
       i % 25 = 0
FROM generate_series(1, (SELECT hosts FROM k)) i;

INSERT INTO users (id, login, name, email, isadmin)
SELECT i, 'user' || i, 'User ' || i, 'user' || i || '@example.test', i = 1
FROM generate_series(1, :scale * 20) i;

-- The service list: three names appear twice and one three times once blanks are trimmed.
INSERT INTO serviceslist (id, name, description)
SELECT row_number() OVER (), n, 'Service ' || trim(n)
FROM unnest(ARRAY['HTTP', 'HTTPS', 'FTP', 'SSH', 'SMTP', 'POP3', 'IMAP', 'DNS', 'LDAP', 'SNMP',
                  'Ping', 'RDP', 'SMB', 'MySQL', 'PostgreSQL', ' HTTP', 'SSH ', ' DNS ', 'DNS',
                  'Telnet']) n;

INSERT INTO alerts (id, name)
SELECT i, CASE WHEN i % 10 = 4 THEN 'Alert ' || i || chr(3) ELSE 'Alert ' || i END
FROM generate_series(1, :scale * 20) i;
INSERT INTO actions (id, name, actiontype)
SELECT i, CASE WHEN i % 10 = 6 THEN 'Action' || chr(65535) || i ELSE 'Action ' || i END, i % 5
FROM generate_series(1, :scale * 20) i;
INSERT INTO events (id, name, host_id, eventtime)
SELECT i, CASE WHEN i % 10 = 8 THEN 'Event ' || chr(27) || i ELSE 'Event ' || i END,
       i % (SELECT hosts FROM k) + 1, timestamp '2026-01-01' + i * interval '7 minutes'
FROM generate_series(1, :scale * 20) i;

-- Monitoring history and the large log tables.
INSERT INTO history (host, servicecounter, type, datetime, value)
SELECT i % (SELECT hosts FROM k) + 1, i % 17, (i % 3)::smallint,
       timestamp '2026-01-01' + i * interval '1 minute', (i * 37 % 1000) / 10.0
FROM generate_series(1, :scale * 5000) i;
INSERT INTO syslog (host_id, received, facility, severity, message)
SELECT i % (SELECT hosts FROM k) + 1, timestamp '2026-01-01' + i * interval '13 seconds',
       (i % 24)::smallint, (i % 8)::smallint, 'sshd[' || i || ']: session opened'
FROM generate_series(1, :scale * 500) i;
INSERT INTO snmptraps (host_id, received, oid, message)
SELECT i % (SELECT hosts FROM k) + 1, timestamp '2026-01-01' + i * interval '17 seconds',
       '1.3.6.1.6.3.1.1.5.' || (i % 5 + 1), 'linkDown ifIndex=' || i % 48
FROM generate_series(1, :scale * 500) i;
INSERT INTO nteventlogdata (nodeid, logname, eventid, eventtime, message)
SELECT i % (SELECT hosts FROM k) + 1, (ARRAY['System', 'Application', 'Security'])[i % 3 + 1],
       4624 + i % 10, timestamp '2026-01-01' + i * interval '11 seconds', 'Event ' || i
FROM generate_series(1, :scale * 500) i;

INSERT INTO mibsrc (id, name, text_)
SELECT i, 'MIB-' || i, 'MIB-' || i || ' DEFINITIONS ::= BEGIN' || chr(10) || 'END' || chr(10)
FROM generate_series(1, 5) i;
INSERT INTO snapshots (id, nodeid, taken, snapdata)
SELECT i, i, timestamp '2026-01-01' + i * interval '1 hour',
       CASE WHEN i % 10 = 0 THEN NULL ELSE decode(repeat(md5('snap' || i), 4), 'hex') END
FROM generate_series(1, :scale * 10) i;

-- Networks and maps -----------------------------------------------------------------------------

-- Top-level networks 1..nets (parent -1 or 0, both mean none); every 13th is marked deleted.
-- Every fifth has a duplicate (ids nets+1..nets+dupnets: same start address, mask and router
-- flag); every tenth-plus-three has a twin that differs only in the router flag (never merged).
-- Child networks (positive parent) never count as merge candidates, even when their key equals
-- a top-level one.
INSERT INTO networks (id, name, startaddress, networkmask, behindrouter, parentnetwork_id, deleted)
SELECT i, 'Net ' || i, '10.' || (i / 256) || '.' || (i % 256) || '.0', '255.255.255.0',
       i % 7 = 0, CASE WHEN i % 2 = 0 THEN -1 ELSE 0 END, i % 13 = 0
FROM generate_series(1, (SELECT nets FROM k)) i;
INSERT INTO networks (id, name, startaddress, networkmask, behindrouter, parentnetwork_id)
SELECT (SELECT nets FROM k) + d, 'Net ' || 5 * d || ' (copy)', n.startaddress, n.networkmask,
       n.behindrouter, CASE WHEN d % 2 = 0 THEN 0 ELSE -1 END
FROM generate_series(1, (SELECT dupnets FROM k)) d JOIN networks n ON n.id = 5 * d;
INSERT INTO networks (id, name, startaddress, networkmask, behindrouter, parentnetwork_id)
SELECT 2 * (SELECT nets FROM k) + i, 'Net ' || i || ' (router twin)', n.startaddress,
       n.networkmask, NOT n.behindrouter, -1
FROM generate_series(1, (SELECT nets FROM k)) i JOIN networks n ON n.id = i
WHERE i % 10 = 3;
-- Children: odd ones under a top-level network with the parent's own key, even ones under a
-- duplicate network (the merge moves them to the kept network).
INSERT INTO networks (id, name, startaddress, networkmask, behindrouter, parentnetwork_id)
SELECT 3 * (SELECT nets FROM k) + j, 'Subnet ' || j,
       CASE WHEN j % 2 = 1 THEN '10.' || (p / 256) || '.' || (p % 256) || '.0'
            ELSE '10.' || (p / 256) || '.' || (p % 256) || '.128' END,
       CASE WHEN j % 2 = 1 THEN '255.255.255.0' ELSE '255.255.255.128' END, false, p
FROM (SELECT j, CASE WHEN j % 2 = 1 THEN (j - 1) % (SELECT nets FROM k) + 1
                     ELSE (SELECT nets FROM k) + ((j / 2 - 1) % (SELECT dupnets FROM k)) + 1
                END AS p
      FROM generate_series(1, :scale * 4) j) c;

-- Addresses: none on top-level networks i % 4 = 1 (some of those stay unused).
INSERT INTO addresses (network_id, host_id, address)
SELECT n.id, (n.id * 3 + a) % (SELECT hosts FROM k) + 1,
       regexp_replace(n.startaddress, '\.[0-9]+$', '.' || (a + 10 + CASE WHEN n.networkmask
           = '255.255.255.128' THEN 128 ELSE 0 END))
FROM networks n CROSS JOIN generate_series(1, 2) a
WHERE NOT (n.id <= (SELECT nets FROM k) AND n.id % 4 = 1)
ORDER BY n.id, a;

-- Maps. Network maps of every third top-level network (ids = network id). Each duplicate
-- network d has three maps (ids 100000 + 3d - 2 .. 100000 + 3d): one without icons, then two
-- with icons; the third is marked deleted for every third duplicate. Submaps (ids 200000 + m)
-- hang below network maps; the even ones are empty, and every fourth is the only child of an
-- otherwise empty submap, so removing empty maps takes two passes.
INSERT INTO maps (id, name, network_id, parentmap_id, deleted)
SELECT i, 'Map of Net ' || i || CASE WHEN i % 30 = 9 THEN chr(1) ELSE '' END, i, -1, false
FROM generate_series(1, (SELECT nets FROM k)) i WHERE i % 3 = 0;
INSERT INTO maps (id, name, network_id, parentmap_id, deleted)
SELECT 100000 + 3 * d - 3 + m, 'Map ' || m || ' of Net ' || 5 * d || ' (copy)',
       (SELECT nets FROM k) + d, -1, m = 3 AND d % 3 = 0
FROM generate_series(1, (SELECT dupnets FROM k)) d CROSS JOIN generate_series(1, 3) m;
INSERT INTO maps (id, name, network_id, parentmap_id, deleted)
SELECT 200000 + m, 'Submap ' || m, 0,
       CASE WHEN m % 4 = 0 THEN 200000 + m - 2 ELSE 3 * ((m - 1) % ((SELECT nets FROM k) / 3) + 1) END,
       m % 10 = 5
FROM generate_series(1, :scale * 8) m;

-- Icons: type 0 on hosts (some deleted, some gone), type 1 links to network maps placed on maps
-- (some deleted, some gone), type 2 decorations. Empty maps (even submaps not followed by a child, the first map
-- of each duplicate network) get none.
CREATE TEMP TABLE iconmaps AS
SELECT id FROM maps
WHERE NOT (id > 200000 AND (id - 200000) % 2 = 0) AND NOT (id > 100000 AND id < 200000 AND (id - 100000) % 3 = 1);
INSERT INTO mapsicons (map_id, maplink_id, host_id, icontype, x, y)
SELECT m.id, NULL, CASE WHEN n = 3 AND m.id % 5 = 0 THEN (SELECT hosts FROM k) + m.id
                        ELSE (m.id * 7 + n) % (SELECT hosts FROM k) + 1 END,
       0, 40 * n, 40 * n
FROM iconmaps m CROSS JOIN generate_series(1, 3) n
ORDER BY m.id, n;
INSERT INTO mapsicons (map_id, maplink_id, host_id, icontype, x, y)
SELECT CASE WHEN m.id % 4 = 0 THEN 900000 + m.id ELSE m.id END,
       3 * (m.id % ((SELECT nets FROM k) / 3) + 1), NULL, 1, 200, 200
FROM iconmaps m ORDER BY m.id;
INSERT INTO mapsicons (map_id, maplink_id, host_id, icontype, x, y)
SELECT m.id, NULL, NULL, 2, 300, 10 FROM iconmaps m WHERE m.id % 2 = 1 ORDER BY m.id;
INSERT INTO mapslines (map_id, fromicon_id, toicon_id)
SELECT i.map_id, min(i.id), max(i.id) FROM mapsicons i JOIN maps m ON m.id = i.map_id
WHERE i.icontype = 0 GROUP BY i.map_id ORDER BY i.map_id;
INSERT INTO mapspictures (map_id, picture)
SELECT id, decode(md5('picture' || id), 'hex') FROM maps WHERE id % 2 = 0 ORDER BY id;
INSERT INTO mapsshapes (map_id, shapetype) SELECT id, (id % 3)::smallint FROM maps ORDER BY id;
INSERT INTO mapstexts (map_id, text_) SELECT id, 'Label of ' || name FROM maps WHERE id % 3 = 0 ORDER BY id;

-- Reports ---------------------------------------------------------------------------------------

-- A partial set of the default categories: some present, one marked deleted, one under the
-- wrong report type; the restore tasks have something to put back.
INSERT INTO reportcategories (id, reporttype, categoryname, deleted) VALUES
    (1, 0, 'Availability reports', false),
    (2, 1, 'Top 10 rankings', false),
    (3, 1, 'Availability reports', true),
    (4, 0, 'User activity reports', false),
    (5, 2, 'Inventory reports', false);
INSERT INTO reportdefinitions (reporttype, reportname, definition, categoryid, deleted) VALUES
    (0, 'Map availability', convert_to('<report name="Map availability" description=""/>' || chr(13) || chr(10), 'UTF8'), 1, false),
    (1, 'Most often events', convert_to('<report name="Most often events" description=""><segment name="Report details"><component type="2"/><source type="2"/></segment></report>' || chr(13) || chr(10), 'UTF8'), 2, false),
    (1, 'Host availability', convert_to('<report name="Host availability" description=""/>' || chr(13) || chr(10), 'UTF8'), 3, true),
    (0, 'Most active users', convert_to('<report name="Most active users" description=""/>' || chr(13) || chr(10), 'UTF8'), 4, false);
INSERT INTO reports (definitionid, created, content)
SELECT i % 4 + 1, timestamp '2026-01-01' + i * interval '1 day', decode(repeat(md5('report' || i), 8), 'hex')
FROM generate_series(1, :scale * 50) i;

-- Inventory, applications, custom files ---------------------------------------------------------

-- One inventory row per host, a second edited version for every tenth host, and rows of
-- hosts that no longer exist (node ids past the last host).
INSERT INTO hardwareinventory (nodeid, scanned, editversion, detailsxml)
SELECT CASE WHEN i % 20 = 0 THEN (SELECT hosts FROM k) + i ELSE i END,
       timestamp '2025-12-01' + i * interval '1 minute', false,
       '<hardware node="' || i || '"><cpu cores="' || (i % 8 + 1) || '"/></hardware>'
FROM generate_series(1, (SELECT hosts FROM k)) i;
INSERT INTO hardwareinventory (nodeid, scanned, editversion, detailsxml)
SELECT i, timestamp '2025-12-02' + i * interval '1 minute', true, '<hardware node="' || i || '" edited="1"/>'
FROM generate_series(10, (SELECT hosts FROM k), 10) i;
INSERT INTO systeminventory (nodeid, scanned, xmldetails)
SELECT CASE WHEN i % 20 = 0 THEN (SELECT hosts FROM k) + i ELSE i END,
       timestamp '2025-12-01' + i * interval '1 minute',
       '<system node="' || i || '"><os>Debian 12</os></system>'
FROM generate_series(1, (SELECT hosts FROM k)) i;

INSERT INTO faappcategories (id, name) VALUES
    (1, 'Office'), (2, 'Browsers'), (3, 'Development'), (4, 'Security'), (5, 'Multimedia');
INSERT INTO applicationtemplate (applicationtemplateid, name, version, company, templatetype,
                                 categoryid, audited)
SELECT i, 'Application ' || i, (i % 5 + 1) || '.' || (i % 3), 'Vendor ' || (i % 7),
       i % 3, i % 5 + 1, i % 3
FROM generate_series(1, 30) i;

-- Application rows: three per host, plus rows of hosts that no longer exist.
INSERT INTO application (nodeid, applicationtemplateid, licenseid, userid, installed,
                         excludefromaudit, serialnumber, serialnumberid)
SELECT CASE WHEN a.n = 3 AND h % 20 = 0 THEN (SELECT hosts FROM k) + h ELSE h END,
       (h * 3 + a.n) % 30 + 1, NULL, NULL,
       timestamp '2025-06-01' + (h * 3 + a.n) * interval '1 hour', (h + a.n) % 11 = 0,
       CASE WHEN a.n = 1 THEN 'SN-' || h ELSE NULL END, NULL
FROM generate_series(1, (SELECT hosts FROM k)) h CROSS JOIN (VALUES (1), (2), (3)) a(n)
ORDER BY h, a.n;

-- Custom-file dictionary: distinct entries, exact duplicates (same name, size, metadata and
-- category), names outside ASCII and sizes of 2 GiB and more.
INSERT INTO customfiledictionary (customfiledictionaryid, name, size, metadata, category)
SELECT i,
       CASE WHEN i % 25 = 9 THEN 'raport_łódź_' || i || '.docx'
            WHEN i % 10 IN (2, 3) THEN 'setup_' || (i - i % 10) || '.exe'
            ELSE 'file_' || i || '.dat' END,
       CASE WHEN i % 40 = 9 THEN 2147483647::bigint + i
            WHEN i % 10 IN (2, 3) THEN 1000 * (i - i % 10)
            ELSE 1000 * i END,
       CASE WHEN i % 10 IN (2, 3) THEN 'v=' || (i - i % 10) ELSE 'v=' || i END,
       CASE WHEN i % 10 IN (2, 3) THEN (i - i % 10) % 3 ELSE i % 3 END
FROM generate_series(1, :scale * 100) i;
INSERT INTO custompathdictionary (pathdictionaryid, path)
SELECT i, 'C:\Data\Folder' || i FROM generate_series(1, 20) i;
-- Two rows per entry; for every seventh entry the second row repeats the first exactly
-- (same entry, path, node and time); every ninth row is marked deleted.
INSERT INTO customfile (customfiledictionaryid, pathdictionaryid, nodeid, modified, deleted)
SELECT d, d % 20 + 1, CASE WHEN r = 2 AND d % 7 <> 0 THEN d % 50 + 2 ELSE d % 50 + 1 END,
       timestamp '2025-01-01' + d * interval '1 hour', (2 * d + r) % 9 = 0
FROM generate_series(1, :scale * 100) d CROSS JOIN generate_series(1, 2) r
ORDER BY d, r;

-- Device control (DG) ---------------------------------------------------------------------------

-- Printers (device type 6, print-queue class): redirected ones in English and Polish, some
-- with a permission (kept), ordinary printers and other device kinds.
INSERT INTO dgdevices (id, devicetype, deviceclass, displayname, nodeid)
SELECT i,
       CASE WHEN i % 5 = 4 THEN 3 ELSE 6 END,
       CASE WHEN i % 5 = 4 THEN '{36FC9E60-C465-11CF-8056-444553540000}'
            ELSE '{1ED2BBF9-11F0-4084-B21F-AD83A8E6DCDC}' END,
       CASE i % 5
           WHEN 0 THEN 'HP LaserJet ' || i || ' (redirected ' || (i % 9 + 1) || ')'
           WHEN 1 THEN 'Canon ' || i || ' (przekierowana sesja: ' || (i % 9 + 1) || ')'
           WHEN 2 THEN 'Brother ' || i
           WHEN 3 THEN 'Microsoft Print to PDF (redirected ' || i || ')'
           ELSE 'USB Mass Storage ' || i END,
       i % (SELECT hosts FROM k) + 1
FROM generate_series(1, :scale * 40) i;
INSERT INTO dgpermissions (deviceid, userid, access)
SELECT i, i % 20 + 1, 1 FROM generate_series(1, :scale * 40) i WHERE i % 6 = 0 ORDER BY i;

INSERT INTO dgpathdictionary (id, name) VALUES
    (1, 'C:\Users\anna\AppData\Local\Temp\x.tmp'),
    (2, 'C:\Users\anna\AppData\Roaming\Vendor\settings.ini'),
    (3, 'C:\Users\jan\appdata\locallow\Game\save.dat'),
    (4, 'AppData\Local'),
    (5, 'C:\Users\jan\Documents\AppData\Local notes.txt'),
    (6, 'C:\Users\jan\Documents\report.docx'),
    (7, 'C:\Users\jan\AppDataX\Local\file.txt'),
    (8, 'D:\Backup\AppData\Roaming'),
    (9, 'C:\Program Files\App\app.exe');
INSERT INTO dgaudit (nodeid, userid, pathid, operation, eventtime)
SELECT i % (SELECT hosts FROM k) + 1, i % 20 + 1, i % 9 + 1, (i % 4)::smallint,
       timestamp '2026-01-01' + i * interval '5 minutes'
FROM generate_series(1, :scale * 300) i;

-- Activity timelines: every sixth row repeats the row before in user, node, date and time with
-- another length (the longest stays).
INSERT INTO applicationstimeline (userid, nodeid, date, time, length, applicationid)
SELECT u, n, date '2026-01-01' + (i / 6), time '08:00' + (i % 6) * interval '10 minutes',
       (i * 13) % 600 + 1 + CASE WHEN r = 2 THEN 7 ELSE 0 END, i % 30 + 1
FROM (SELECT i, i % 20 + 1 AS u, i % 50 + 1 AS n FROM generate_series(1, :scale * 300) i) s
CROSS JOIN generate_series(1, 2) r
WHERE r = 1 OR i % 6 = 0
ORDER BY i, r;
INSERT INTO pagestimeline (userid, nodeid, date, time, length, url)
SELECT u, n, date '2026-01-01' + (i / 6), time '09:00' + (i % 6) * interval '10 minutes',
       (i * 17) % 300 + 1 + CASE WHEN r = 2 THEN 5 ELSE 0 END,
       'https://intranet.example.test/page/' || i
FROM (SELECT i, i % 20 + 1 AS u, i % 50 + 1 AS n FROM generate_series(1, :scale * 300) i) s
CROSS JOIN generate_series(1, 2) r
WHERE r = 1 OR i % 6 = 0
ORDER BY i, r;

-- Print costs: per printer a cost per format (A4 = 9, A3 = 8) and one custom size; duplicates
-- of some, including rows whose format or size is missing.
INSERT INTO printers (printerid, name, nodeid)
SELECT i, 'Printer ' || i, i % (SELECT hosts FROM k) + 1 FROM generate_series(1, :scale * 10) i;
INSERT INTO printcost (printerid, predefinedformatident, paperwidth, paperlength, cost)
SELECT p, f.fmt, f.w, f.l, (p + c) * 0.01
FROM generate_series(1, :scale * 10) p
CROSS JOIN (VALUES (1, 9, NULL, NULL), (2, 8, NULL, NULL), (3, NULL, 2100, 2970),
                   (4, NULL, NULL, NULL)) f(c, fmt, w, l)
CROSS JOIN generate_series(1, 2) r
WHERE r = 1 OR (p + f.c) % 3 = 0
ORDER BY p, f.c, r;
INSERT INTO papercost (predefinedformatident, paperwidth, paperlength, cost)
SELECT f.fmt, f.w, f.l, c * 0.02
FROM (VALUES (1, 9, NULL, NULL), (2, 8, NULL, NULL), (3, NULL, 2100, 2970),
             (4, NULL, NULL, NULL), (5, 9, NULL, NULL), (6, NULL, 2100, 2970),
             (7, NULL, NULL, NULL)) f(c, fmt, w, l)
ORDER BY c;

-- Asset management ------------------------------------------------------------------------------

INSERT INTO fatypes (id, buildin, name) VALUES
    (1, '{4056F56B-82E1-4116-824B-C75FDE1AE546}', 'User'),
    (2, '{5B0F3F1E-2C4D-4A51-9C61-0E3B7D0A9F12}', 'License'),
    (3, '{ED23AD99-58C7-40A7-A0C4-18598950BBB7}', 'Directory group'),
    (4, NULL, 'Printer (custom)');
INSERT INTO fafields (id, typeid, buildin, name) VALUES
    (1, 1, '{A7D5453F-4928-4E0C-A73A-E2EC1700F273}', 'Display name'),
    (2, 1, '{479E08F9-F4CA-4ACE-BA4E-EB3DFC6A8859}', 'Directory data'),
    (3, 1, '{E96789B2-D0E9-4B8D-A196-B151538EBD87}', 'Sessions'),
    (4, 1, '{FE03AF1A-A294-4AB6-B35A-3FDDA0B6B158}', 'Configuration'),
    (5, 1, '{F042330D-5BF4-45B6-AFEB-F0A85F9C7992}', 'Deleted'),
    (6, 2, '{0D1C2B3A-4F5E-4D6C-8B7A-9F8E7D6C5B4A}', 'Seats'),
    (7, 3, '{F7545699-BF90-4BD5-B796-5E170209BB2D}', 'Synchronised'),
    (8, 3, '{4008F6FE-6ACE-4159-870D-601DA143B31E}', 'Configuration'),
    (9, 4, NULL, 'Location');

-- Users (category 1). Values: display name, directory data, a sessions list (JSON text inside
-- the string "V"), a configuration document (for every fifth user naming a host for remote
-- access), a deleted flag. Sessions lists hold i % 14 sessions, so some have 9, 10 or more.
-- Odd ones out: a root that is an array (i % 50 = 11) or NULL (i % 50 = 12), a sessions "V"
-- that is not JSON text (13), is a JSON object (14), is a number instead of a string (15), or is
-- missing with its member (16); every tenth user is marked deleted.
INSERT INTO faitems (id, typeid, category, name, values)
SELECT i, 1, 1, 'user' || lpad(i::text, 4, '0'),
       CASE i % 50
           WHEN 11 THEN '[{"1":{"V":"array root"}}]'
           WHEN 12 THEN NULL
           ELSE json_build_object(
                    '1', json_build_object('V', 'User ' || i || CASE WHEN i % 50 = 20 THEN ' Łukasz' ELSE '' END),
                    '2', json_build_object('V', CASE WHEN i % 3 = 0 THEN '' ELSE '{"dn":"CN=user' || i || ',OU=Staff"}' END),
                    '4', json_build_object('V', CASE WHEN i % 5 = 0
                        THEN '{"settings":{"userRemoteAccessHostGUID":"' || pg_temp.guid('host' || (i % (SELECT hosts FROM k) + 1)) || '"}}'
                        ELSE '{"settings":{"userRemoteAccessHostGUID":""}}' END),
                    '5', json_build_object('V', i % 10 = 0))::jsonb
                || CASE i % 50
                       WHEN 13 THEN '{"3":{"V":"[{\"id\":1},"}}'::jsonb
                       WHEN 14 THEN '{"3":{"V":"{\"id\":1}"}}'::jsonb
                       WHEN 15 THEN '{"3":{"V":42}}'::jsonb
                       WHEN 16 THEN '{}'::jsonb
                       ELSE jsonb_build_object('3', jsonb_build_object('V',
                           (SELECT coalesce(json_agg(json_build_object(
                                       'id', s, 'host', pg_temp.guid('host' || s),
                                       'start', '2026-01-0' || (s % 9 + 1) || 'T08:00:00'))::text, '[]')
                            FROM generate_series(1, i % 14) s)))
                   END
       END::text
FROM generate_series(1, (SELECT fausers FROM k)) i;
-- Licences (category 2).
INSERT INTO faitems (id, typeid, category, name, values)
SELECT 100000 + i, 2, 2, 'Licence ' || i, '{"6":{"V":"' || (i % 5 + 1) * 10 || '"}}'
FROM generate_series(1, :scale * 10) i;
-- Directory groups (category 3): flag true, false, "V" missing, or the field member missing.
INSERT INTO faitems (id, typeid, category, name, values)
SELECT 200000 + i, 3, 3, 'Group ' || lpad(i::text, 3, '0'),
       CASE i % 4
           WHEN 0 THEN '{"7":{"V":true},"8":{"V":"{\"policy\":1}"}}'
           WHEN 1 THEN '{"7":{"V":false}}'
           WHEN 2 THEN '{"7":{}}'
           ELSE '{"8":{"V":""}}' END
FROM generate_series(1, :scale * 10) i;

-- Installed applications with licences, users and serial numbers.
INSERT INTO falicenseserialnumbers (id, licenseid, serialnumber)
SELECT i, 100000 + i, CASE WHEN i % 3 = 0 THEN '' ELSE 'LIC-' || lpad(i::text, 6, '0') END
FROM generate_series(1, :scale * 10) i;
UPDATE application SET licenseid = 100000 + applicationid % (:scale * 10) + 1,
                       userid = applicationid % (SELECT fausers FROM k) + 1,
                       serialnumberid = applicationid % (:scale * 10) + 1
WHERE applicationid % 4 = 0;
-- Licence templates: every third pair twice.
INSERT INTO falicensetemplates (licenseid, applicationtemplateid, added)
SELECT 100000 + l, t, timestamp '2025-01-01' + (l * 30 + t) * interval '1 minute'
FROM generate_series(1, :scale * 10) l CROSS JOIN generate_series(1, 3) t
CROSS JOIN generate_series(1, 2) r
WHERE r = 1 OR (l + t) % 3 = 0
ORDER BY l, t, r;

-- Agent data import queue -----------------------------------------------------------------------

-- Messages of 20 hosts in 4 message types. Every eighth message repeats the previous one of its
-- host and type byte for byte; every eleventh has a stream of the same length but other content;
-- every 37th has lost its stream (NULL).
INSERT INTO agentdataimportqueue (hostguid, datamessagetype, received, stream)
SELECT pg_temp.guid('host' || (i % 20 + 1)), i % 4 + 1,
       timestamp '2026-01-01' + i * interval '1 second',
       CASE WHEN i % 37 = 0 THEN NULL
            ELSE decode(repeat(md5('msg' || CASE WHEN i % 8 = 0 THEN i - 20 ELSE i END), 1 + i % 5), 'hex') END
FROM generate_series(1, :scale * 300) i
ORDER BY i;
INSERT INTO agentdataimportqueue (hostguid, datamessagetype, received, stream)
SELECT pg_temp.guid('host' || (i % 20 + 1)), i % 4 + 1,
       timestamp '2026-01-02' + i * interval '1 second',
       decode(repeat(md5('other' || i), 1 + i % 5), 'hex')
FROM generate_series(1, :scale * 300) i WHERE i % 11 = 0
ORDER BY i;

-- The old helpdesk (hd...) ----------------------------------------------------------------------

INSERT INTO hdticket (hdticketid, title, userid, status, created)
SELECT i, 'Old ticket ' || i, i % 20 + 1, (i % 3)::smallint, timestamp '2024-01-01' + i * interval '1 day'
FROM generate_series(1, :scale * 20) i;
-- Activity log messages: compact JSON objects (left alone), relaxed JSON the lenient reader
-- accepts (rewritten), arrays, bare strings and numbers, broken text (rows deleted), and rows
-- of type 0 that the repair never reads.
INSERT INTO hdticketactivitylog (hdticketid, activitylogtype, created, message)
SELECT i % (:scale * 20) + 1, CASE WHEN i % 9 = 0 THEN 0 ELSE i % 4 + 1 END,
       timestamp '2024-01-01' + i * interval '3 hours',
       CASE i % 9
           WHEN 1 THEN '{"status":' || i % 3 || ',"by":"user' || i % 20 || '"}'
           WHEN 2 THEN '{ "status" : ' || i % 3 || ', "comment": "Zażółć gęślą jaźń" }'
           WHEN 3 THEN '{status: ' || i % 3 || ', ''by'': ''user' || i % 20 || ''',}'
           WHEN 4 THEN '["status", ' || i % 3 || ']'
           WHEN 5 THEN 'Ticket closed by user' || i % 20
           WHEN 6 THEN '{"status":' || i % 3 || ',"by":'
           WHEN 7 THEN '"just a string"'
           WHEN 8 THEN '{"note":"line' || chr(10) || 'break"}'
           ELSE 'not json, type 0' END
FROM generate_series(1, :scale * 90) i;
INSERT INTO hdattachment (hdticketid, filename, data)
SELECT i, 'screenshot' || i || '.png', decode(md5('att' || i), 'hex') FROM generate_series(1, :scale * 10) i;
INSERT INTO hdactivationlink (userid, link)
SELECT i, 'https://helpdesk.example.test/activate/' || md5('link' || i) FROM generate_series(1, 5) i;
INSERT INTO hdancmt (hdancmtid, title, body)
SELECT i, 'Announcement ' || i, 'Maintenance window ' || i FROM generate_series(1, 3) i;
INSERT INTO hdancmthost (hdancmtid, hostid)
SELECT i % 3 + 1, i FROM generate_series(1, 15) i;
INSERT INTO hdancmtresult (hdancmtid, hostid, datetime)
SELECT i % 3 + 1, i, timestamp '2025-03-01' + i * interval '1 hour' FROM generate_series(1, 15) i;
INSERT INTO hdchatroom (hdchatroomid, name) SELECT i, 'Room ' || i FROM generate_series(1, 3) i;
INSERT INTO hdchatroommembers (hdchatroomid, userid)
SELECT r, u FROM generate_series(1, 3) r CROSS JOIN generate_series(1, 4) u;
INSERT INTO hdchatmsg (hdchatroomid, userid, message, sent)
SELECT i % 3 + 1, i % 4 + 1, 'Message ' || i, timestamp '2025-03-01' + i * interval '1 minute'
FROM generate_series(1, :scale * 30) i;
INSERT INTO hdfriend (userid, friendid) VALUES (1, 2), (2, 1), (3, 4);
INSERT INTO hdwordlist (hdwordlistid, word)
SELECT i, (ARRAY['printer', 'password', 'vpn', 'email', 'monitor'])[i] FROM generate_series(1, 5) i;
INSERT INTO hdwordmatch (hdwordlistid, hdticketid)
SELECT i % 5 + 1, i FROM generate_series(1, :scale * 20) i;

-- The helpdesk module (schema helpdesk) ----------------------------------------------------------

-- Ids are GUIDs derived from the row's kind and number. Ticket t has events 'ev' t*10+1..t*10+3
-- (created, commented, status changed); events of deleted tickets stay behind for every tenth.
INSERT INTO helpdesk."Tickets" ("Id", "DisplayId", "Title", "Status", "Created")
SELECT md5('ticket' || t)::uuid, 1000 + t, 'Ticket ' || t, t % 4, timestamp '2025-05-01' + t * interval '2 hours'
FROM generate_series(1, :scale * 30) t;
INSERT INTO helpdesk."TicketEvents" ("Id", "Ticket_Id", "Discriminator", "Occurred")
SELECT md5('ev' || (t * 10 + e))::uuid, md5('ticket' || t)::uuid,
       (ARRAY['TicketCreatedEvent', 'TicketCommentAddedEvent', 'TicketStatusChangedEvent'])[e],
       timestamp '2025-05-01' + t * interval '2 hours' + e * interval '1 minute'
FROM generate_series(1, :scale * 30) t CROSS JOIN generate_series(1, 3) e;
INSERT INTO helpdesk."EmailStamps" ("Id", "Ticket_Id", "TicketEvent_Id", "MessageId")
SELECT md5('stamp' || t)::uuid,
       CASE WHEN t % 2 = 0 THEN md5('ticket' || t)::uuid END,
       CASE WHEN t % 2 = 1 THEN md5('ev' || (t * 10 + 1))::uuid END,
       '<' || md5('mail' || t) || '@mail.example.test>'
FROM generate_series(1, :scale * 30) t;
INSERT INTO helpdesk."AutomationActionRuns" ("Id", "TicketEvent_Id", "Started")
SELECT md5('run' || t)::uuid, md5('ev' || (t * 10 + 1))::uuid, timestamp '2025-05-02' + t * interval '1 hour'
FROM generate_series(1, :scale * 30) t WHERE t % 3 = 0;
INSERT INTO helpdesk."TicketAutomationActionErrors" ("Id", "Message")
SELECT md5('autoerr' || i)::uuid, 'SMTP server not reachable' FROM generate_series(1, 3) i;
INSERT INTO helpdesk."Notifications" ("Id", "Discriminator", "AutomationActionRun_Id", "WatchedTicket_Id",
                                      "TicketNotification_TicketDisplayId",
                                      "MetricOverRunNotification_TicketDisplayId", "Created")
SELECT md5('notif' || n)::uuid,
       (ARRAY['TicketNotification', 'MetricOverRunNotification', 'AutomationNotification',
              'WatchedTicketNotification', 'ErrorMessageFromUnknownEmailAddressNotification',
              'SystemNotification'])[n % 6 + 1],
       CASE WHEN n % 6 = 2 THEN md5('run' || (3 * (n % (:scale * 10) + 1)))::uuid END,
       CASE WHEN n % 6 = 3 THEN md5('ticket' || (n % (:scale * 30) + 1))::uuid END,
       CASE WHEN n % 6 = 0 THEN 1000 + n % (:scale * 30) + 1 END,
       CASE WHEN n % 6 = 1 THEN 1000 + n % (:scale * 30) + 1 END,
       timestamp '2025-05-03' + n * interval '1 hour'
FROM generate_series(1, :scale * 36) n;
INSERT INTO helpdesk."Files" ("Id", "Ticket_Id", "TicketCommentAddedEvent_Id", "FileName", "Content")
SELECT md5('file' || t)::uuid,
       CASE WHEN t % 2 = 0 THEN md5('ticket' || t)::uuid END,
       CASE WHEN t % 2 = 1 THEN md5('ev' || (t * 10 + 2))::uuid END,
       'attachment' || t || '.pdf', decode(md5('content' || t), 'hex')
FROM generate_series(1, :scale * 30) t WHERE t % 5 <> 0;
INSERT INTO helpdesk."TicketCommentAddedEventArticles" ("Id", "TicketCommentAddedEvent_Id", "Body")
SELECT md5('article' || t)::uuid, md5('ev' || (t * 10 + 2))::uuid, 'Comment on ticket ' || t
FROM generate_series(1, :scale * 30) t;
INSERT INTO helpdesk."TicketMetricEvents" ("Id", "Ticket_Id", "Metric")
SELECT md5('metric' || t)::uuid, md5('ticket' || t)::uuid, t % 3
FROM generate_series(1, :scale * 30) t;
INSERT INTO helpdesk."TicketMetricEventOrigins" ("Id", "TicketCreatedEvent_Id", "TicketCommentAddedEvent_Id",
                                                 "TicketStatusChangedEvent_Id")
SELECT md5('origin' || t)::uuid, md5('ev' || (t * 10 + 1))::uuid,
       CASE WHEN t % 2 = 0 THEN md5('ev' || (t * 10 + 2))::uuid END,
       CASE WHEN t % 3 = 0 THEN md5('ev' || (t * 10 + 3))::uuid END
FROM generate_series(1, :scale * 30) t;
INSERT INTO helpdesk."TicketWatchers" ("Ticket_Id", "User_Id")
SELECT md5('ticket' || t)::uuid, u FROM generate_series(1, :scale * 30) t CROSS JOIN generate_series(1, 2) u;
INSERT INTO helpdesk."TicketLinks" ("Id", "Ticket_Id", "LinkedTicket_Id")
SELECT md5('link' || t)::uuid, md5('ticket' || t)::uuid, md5('ticket' || (t + 1))::uuid
FROM generate_series(1, :scale * 30 - 1) t WHERE t % 4 = 0;
INSERT INTO helpdesk."HandlerEvents" ("Id", "Group", "DomainEventType", "Payload")
SELECT md5('handler' || i)::uuid, i % 7,
       (ARRAY['Talvek.Helpdesk.Tickets.DomainEvents.TicketCreated',
              'Talvek.Helpdesk.Email.DomainEvents.MessageFromUnknownUserReceived',
              'Talvek.Helpdesk.Notifications.DomainEvents.TicketNotificationAdded',
              'Talvek.Helpdesk.TicketAssignments.DomainEvents.TicketAssignementSuccessful',
              'Talvek.Helpdesk.Users.DomainEvents.UserCreated'])[i % 5 + 1],
       '{"n":' || i || '}'
FROM generate_series(1, :scale * 35) i;
INSERT INTO helpdesk."BusEvents" ("Id", "DomainEventType", "Handled", "Payload")
SELECT md5('bus' || i)::uuid,
       (ARRAY['Talvek.Helpdesk.Tickets.DomainEvents.TicketCreated',
              'Talvek.Helpdesk.TicketAssignments.DomainEvents.TicketAssignementFailed',
              'Talvek.Helpdesk.TicketAssignments.DomainEvents.TicketAssignementSuccessful',
              'Talvek.Helpdesk.Notifications.DomainEvents.TicketNotificationAdded',
              'Talvek.Helpdesk.Users.DomainEvents.UserCreated'])[i % 5 + 1],
       i % 3 = 0, '{"n":' || i || '}'
FROM generate_series(1, :scale * 25) i;
INSERT INTO helpdesk."Reports" ("Id", "Name", "ReportStatus")
SELECT md5('hdreport' || i)::uuid, 'Helpdesk report ' || i, i % 3 FROM generate_series(1, 6) i;

-- Suite-wide settings and bookkeeping ------------------------------------------------------------

-- The custom settings carry members the program does not know and a ban list with a GUID, the
-- same GUID in lower case and a text that is no GUID.
UPDATE atlases SET
    customsettings = '{"customCertificate":false,"permanentSettings":{"disableScreenshots":false},'
        '"migrationWizard_v10":false,"blockAgentConnections":false,'
        '"taskAlert":{"adminCenterInfo":true,"webAccessInfo":false},"agentSplashLogoBase64":"",'
        '"hideWebAccessAndAPIServer":false,"agentGUIDPolicy":{"GUIDBanList":['
        '"{0B7C3F1A-5D2E-4C8B-9A61-7E4D2C1B0F93}","{0b7c3f1a-5d2e-4c8b-9a61-7e4d2c1b0f93}","abc"],'
        '"policyType":1},"legacyTheme":"dark"}',
    credentials = 'DOMAIN\svc-skyfold',
    defaultuserconfiguration = '{ "settings": { "language": "en", "theme": "light" }, "widgets": [ ] }';

INSERT INTO __migrationhistory (migrationname, productversion, applied) VALUES
    ('201712041200_initial', '9.0', '2017-12-04 12:00'),
    ('201812011511_hdancmtresult_idx_datetime', '10.0', '2018-12-01 15:11'),
    ('201905201030_helpdesk_reports', '10.3', '2019-05-20 10:30'),
    ('202304031415_fa_sessions', '14.0', '2023-04-03 14:15');

INSERT INTO pkgnodes (pkgid, nodeid, deleted, _modified)
SELECT i % 5 + 1, i % (SELECT hosts FROM k) + 1, i % 4 = 0, timestamptz '2025-01-01 00:00:00+00' + i * interval '1 minute'
FROM generate_series(1, :scale * 40) i;
INSERT INTO tabledistribution (table_, name, modified)
SELECT i, 'Table ' || i, timestamp '2026-01-01' + i * interval '1 hour' FROM generate_series(1, 10) i;

INSERT INTO test (guid) VALUES ('{EE965B19-2029-43B5-8B6A-88CCD5F7A398}');

-- Sequences continue after the explicit ids.
DO $$
DECLARE r record;
BEGIN
    FOR r IN SELECT s.seqrel::regclass AS seq, c.relname AS tab, a.attname AS col
             FROM (SELECT d.objid AS seqrel, d.refobjid, d.refobjsubid FROM pg_depend d
                   JOIN pg_class sc ON sc.oid = d.objid AND sc.relkind = 'S'
                   WHERE d.deptype = 'a' AND d.classid = 'pg_class'::regclass) s
             JOIN pg_class c ON c.oid = s.refobjid
             JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = s.refobjsubid
             JOIN pg_namespace ns ON ns.oid = c.relnamespace AND ns.nspname = 'public'
    LOOP
        EXECUTE format('SELECT setval(%L, GREATEST((SELECT max(%I) FROM %I), 1), (SELECT max(%I) FROM %I) IS NOT NULL)',
                       r.seq, r.col, r.tab, r.col, r.tab);
    END LOOP;
END $$;

COMMIT;
SET client_min_messages = error;
ANALYZE;
