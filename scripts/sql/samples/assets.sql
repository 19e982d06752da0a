-- Asset-management rows for the demo, on top of sample_data.sql, which already holds users with
-- short, long and malformed sessions lists, users with directory data to refresh, directory
-- groups in every state of their flag and duplicated licence templates.

SET client_min_messages = warning;
SET ROLE "Skyfold";

-- A kiosk user whose sessions list has grown to 200000 entries: CheckFAUserSessions and
-- RemoveFAUserSessions report how long the slow steps of this row took.
INSERT INTO faitems (id, typeid, category, name, values)
SELECT 900, 1, 1, 'kiosk',
       json_build_object(
           '1', json_build_object('V', 'Kiosk terminal'),
           '2', json_build_object('V', '{"dn":"CN=kiosk,OU=Terminals"}'),
           '3', json_build_object('V', (
               SELECT json_agg(json_build_object('id', s, 'host', '{' || upper(md5(s::text)::uuid::text) || '}',
                                                 'start', '2026-01-01T08:00:00'))::text
               FROM generate_series(1, 200000) s)),
           '5', json_build_object('V', false))::text;
