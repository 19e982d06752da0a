-- Data dumps and report definitions: rows that show what the per-row dumps write and what the
-- restores put back.

-- Per-row dumps: text columns go to their files as UTF-8, bytea as stored, NULL as an empty file.
-- Key 31 is written to ID_0000001F.txt.
INSERT INTO mibsrc (id, name, text_) VALUES
    (31, 'SKYFOLD-MIB', 'SKYFOLD-MIB DEFINITIONS ::= BEGIN' || chr(13) || chr(10)
        || '-- Zażółć gęślą jaźń, Grüße, 東京' || chr(13) || chr(10) || 'END' || chr(13) || chr(10)),
    (32, 'EMPTY-MIB', ''),
    (33, 'NULL-MIB', NULL);
DO $$ BEGIN PERFORM setval(pg_get_serial_sequence('mibsrc', 'id'), (SELECT max(id) FROM mibsrc)); END $$;

UPDATE hosts SET miscproperties = '{"rack":"B-07","owner":"Łukasz Wróbel","note":"Grüße"}'
WHERE id = (SELECT min(id) FROM hosts);
UPDATE hosts SET miscproperties = NULL WHERE id = (SELECT max(id) FROM hosts);

-- Snapshots: every byte value once, and one of 3 MiB that is copied in blocks.
INSERT INTO snapshots (id, nodeid, taken, snapdata)
SELECT 1001, 1, timestamp '2026-02-01', decode(string_agg(lpad(to_hex(b), 2, '0'), '' ORDER BY b), 'hex')
FROM generate_series(0, 255) b;
INSERT INTO snapshots (id, nodeid, taken, snapdata)
SELECT 1002, 2, timestamp '2026-02-01 01:00',
       decode(string_agg(md5('block' || i), '' ORDER BY i), 'hex')
FROM generate_series(1, 3 * 65536) i;
DO $$ BEGIN PERFORM setval(pg_get_serial_sequence('snapshots', 'id'), (SELECT max(id) FROM snapshots)); END $$;

-- A report definition with non-ASCII text in a category of its own, so that
-- DumpReportDefinitions and RestoreReportDefinitions show the UTF-8 bytes going out and back.
INSERT INTO reportcategories (id, reporttype, categoryname, deleted) VALUES
    (6, 1, 'Własne raporty', false);
INSERT INTO reportdefinitions (reporttype, reportname, definition, categoryid, deleted) VALUES
    (1, 'Dostępność serwerów', convert_to('<report name="Dostępność serwerów" description="Serwery w biurze Kraków"/>' || chr(13) || chr(10), 'UTF8'), 6, false);
DO $$ BEGIN PERFORM setval(pg_get_serial_sequence('reportcategories', 'id'), (SELECT max(id) FROM reportcategories)); END $$;
