-- Network family: rows that show the network, map and cleanup tasks at work in the demo, beside
-- the duplicates and orphans that sample_data.sql already holds.
--
-- "Branch office" 192.168.50.0/24 exists three times at the top level (9001 is kept; 9002 has
-- parent 0 and 9003 no parent at all, both are merged into it); 9004 is its twin behind a router
-- (never merged). 9005 and 9006 are used by nothing (no parent, and parent -1). A legend map
-- belongs to no network: a single NULL network in the maps must not hide the unused networks.

\set ON_ERROR_STOP on
SET client_min_messages = warning;
SET ROLE "Skyfold";
BEGIN;

INSERT INTO networks (id, name, startaddress, networkmask, behindrouter, parentnetwork_id) VALUES
    (9001, 'Branch office', '192.168.50.0', '255.255.255.0', false, -1),
    (9002, 'Branch office (imported again)', '192.168.50.0', '255.255.255.0', false, 0),
    (9003, 'Branch office (old scan)', '192.168.50.0', '255.255.255.0', false, NULL),
    (9004, 'Branch office behind router', '192.168.50.0', '255.255.255.0', true, -1),
    (9005, 'Old lab (unused)', '192.168.60.0', '255.255.255.0', false, NULL),
    (9006, 'Guest Wi-Fi (unused)', '192.168.70.0', '255.255.255.0', false, -1),
    (9007, 'Branch office printers', '192.168.50.128', '255.255.255.128', false, 9002);
INSERT INTO addresses (network_id, host_id, address) VALUES
    (9001, 1, '192.168.50.10'), (9002, 2, '192.168.50.11'), (9003, 3, '192.168.50.12'),
    (9004, 4, '192.168.50.13'), (9007, 5, '192.168.50.130');

-- Maps of the duplicates: 9102 is empty (deleted), 9103 has icons (moves to 9001), 9104 hands
-- its icons, the link to it and its line to 9103 and goes with its picture, shape and text;
-- 9105 of 9003 moves. 9106 is an empty submap of the legend map, 9107 an empty map marked
-- deleted: both go with the empty maps.
INSERT INTO maps (id, name, network_id, parentmap_id, deleted) VALUES
    (9101, 'Branch office', 9001, -1, false),
    (9102, 'Branch office (empty copy)', 9002, -1, false),
    (9103, 'Branch office floor 1', 9002, -1, false),
    (9104, 'Branch office floor 1 (copy)', 9002, -1, false),
    (9105, 'Branch office (old scan)', 9003, -1, false),
    (9100, 'Legend', NULL, -1, false),
    (9106, 'Legend details', NULL, 9100, false),
    (9107, 'Old plan', NULL, -1, true);
INSERT INTO mapsicons (map_id, maplink_id, host_id, icontype, x, y) VALUES
    (9101, NULL, 1, 0, 10, 10), (9101, 9104, NULL, 1, 50, 10),
    (9103, NULL, 2, 0, 10, 10), (9104, NULL, 3, 0, 20, 20), (9104, NULL, 4, 0, 60, 20),
    (9105, NULL, 5, 0, 10, 10), (9100, NULL, NULL, 2, 5, 5);
INSERT INTO mapslines (map_id, fromicon_id, toicon_id)
SELECT 9104, min(id), max(id) FROM mapsicons WHERE map_id = 9104;
INSERT INTO mapspictures (map_id, picture) VALUES
    (9102, decode('89504e47', 'hex')), (9104, decode('89504e47', 'hex'));
INSERT INTO mapsshapes (map_id, shapetype) VALUES (9104, 1), (9101, 2);
INSERT INTO mapstexts (map_id, text_) VALUES (9104, 'Floor 1, copy'), (9106, 'Details');

SELECT setval('networks_id_seq', (SELECT max(id) FROM networks));
SELECT setval('maps_id_seq', (SELECT max(id) FROM maps));

COMMIT;
