-- The Skyfold suite's schema as far as Mendrake's tasks touch it: every table, column, index,
-- schema and extension that the tasks' statements name, with the types those statements need.
--
-- Loaded once into a fresh database by a superuser who has already run CREATE EXTENSION citext,
-- then SET ROLE "Skyfold", so the suite user owns every object created here.
--
-- Naming: the suite's public tables and columns were created unquoted, so their names are lower
-- case and every statement may spell them in any case (Atlases, ServerConfig, ...). The helpdesk
-- module's tables live in schema helpdesk with quoted mixed-case names ("Tickets", "Ticket_Id").
--
-- Foreign keys exist only where every cleanup that deletes the referenced rows first removes or
-- moves the referencing ones; elsewhere the suite keeps references loose (orphans are what the
-- cleanup tasks look for), and ids such as -1 or 0 stand for "none".

SET client_min_messages = warning;

-- Suite-wide settings ---------------------------------------------------------------------------

-- Exactly one row: the settings documents and suite-wide values.
CREATE TABLE atlases (
    id                       integer PRIMARY KEY,
    zovirguid                varchar(38) NOT NULL,
    dblang                   varchar(2) NOT NULL DEFAULT 'EN',
    dbversion                varchar(20),
    lastdbpurge              timestamp,
    credentials              text,
    customsettings           text,
    serverconfig             bytea,
    defaultuserconfiguration text,
    modified                 timestamp NOT NULL DEFAULT now()
);

INSERT INTO atlases (id, zovirguid, dblang, dbversion, lastdbpurge, credentials, customsettings,
                     serverconfig, defaultuserconfiguration, modified)
VALUES (1, '{6F1D3C2A-8B47-4E90-A5D1-3C7B9E2F4A61}', 'EN', '15.0.0.1', '2026-01-04 03:00:00',
        NULL,
        '{"customCertificate":false,"permanentSettings":{"disableScreenshots":false},'
        '"migrationWizard_v10":false,"blockAgentConnections":false,'
        '"taskAlert":{"adminCenterInfo":true,"webAccessInfo":true},"agentSplashLogoBase64":"",'
        '"hideWebAccessAndAPIServer":false,"agentGUIDPolicy":{"GUIDBanList":[],"policyType":0}}',
        ''::bytea,
        '{"settings":{"language":"en","theme":"light"},"widgets":[]}', '2026-01-04 03:00:00');

-- The suite's automatic purge jobs; one row per suite server.
CREATE TABLE systemconfiguration (
    systemconfigurationid         serial PRIMARY KEY,
    servername                    varchar(255) NOT NULL DEFAULT '',
    removinghistdataenabled       boolean NOT NULL DEFAULT true,
    removinghistdatadays          integer NOT NULL DEFAULT 365,
    removingagentdataenabled      boolean NOT NULL DEFAULT true,
    removingagentdatadays         integer NOT NULL DEFAULT 365,
    removingnteventlogdataenabled boolean NOT NULL DEFAULT true,
    removingalertsdataenabled     boolean NOT NULL DEFAULT true,
    removingscreenshotsenabled    boolean NOT NULL DEFAULT true,
    removingsnmptrapsdataenabled  boolean NOT NULL DEFAULT true,
    removingsyslogdataenabled     boolean NOT NULL DEFAULT true
);

INSERT INTO systemconfiguration (servername) VALUES ('SKYFOLD-SRV');

-- Not unique on the name: a repair renames an entry in place.
CREATE TABLE __migrationhistory (
    id             serial PRIMARY KEY,
    migrationname  varchar(150) NOT NULL,
    productversion varchar(32) NOT NULL DEFAULT '',
    applied        timestamp NOT NULL DEFAULT now()
);

-- Package distribution
CREATE TABLE pkgnodes (
    id        serial PRIMARY KEY,
    pkgid     integer NOT NULL DEFAULT 0,
    nodeid    integer NOT NULL DEFAULT 0,
    deleted   boolean NOT NULL DEFAULT false,
    _modified timestamptz(3) NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE tabledistribution (
    table_   integer PRIMARY KEY,
    name     varchar(100) NOT NULL DEFAULT '',
    modified timestamp NOT NULL DEFAULT now()
);

-- Monitoring: hosts, services, alerts, history and the big log tables --------------------------

CREATE TABLE hosts (
    id                    serial PRIMARY KEY,
    hostguid              citext NOT NULL,
    name                  varchar(255) NOT NULL DEFAULT '',
    info1                 varchar(255),
    info2                 varchar(255),
    snmpname              varchar(255),
    snmpsystem            varchar(255),
    snmplocation          varchar(255),
    snmpsystemdescription text,
    description           text,
    miscproperties        text,
    deleted               boolean NOT NULL DEFAULT false
);
CREATE INDEX hosts_idx_hostguid ON hosts (hostguid);

CREATE TABLE users (
    id       serial PRIMARY KEY,
    login    varchar(100) NOT NULL,
    name     varchar(255) NOT NULL DEFAULT '',
    email    varchar(255),
    isadmin  boolean NOT NULL DEFAULT false,
    deleted  boolean NOT NULL DEFAULT false
);

CREATE TABLE serviceslist (
    id          serial PRIMARY KEY,
    name        varchar(255) NOT NULL,
    description text
);

CREATE TABLE alerts (
    id      serial PRIMARY KEY,
    name    varchar(255) NOT NULL DEFAULT '',
    enabled boolean NOT NULL DEFAULT true
);

CREATE TABLE actions (
    id         serial PRIMARY KEY,
    name       varchar(255) NOT NULL DEFAULT '',
    actiontype integer NOT NULL DEFAULT 0
);

CREATE TABLE events (
    id        serial PRIMARY KEY,
    name      varchar(255) NOT NULL DEFAULT '',
    host_id   integer,
    eventtime timestamp NOT NULL DEFAULT now()
);

CREATE TABLE history (
    id             bigserial PRIMARY KEY,
    host           integer NOT NULL,
    servicecounter integer NOT NULL,
    type           smallint NOT NULL,
    datetime       timestamp NOT NULL,
    value          double precision
);
CREATE INDEX history_idx_host_servicecounter_type ON history (host, servicecounter, type);

CREATE TABLE syslog (
    id       bigserial PRIMARY KEY,
    host_id  integer,
    received timestamp NOT NULL DEFAULT now(),
    facility smallint,
    severity smallint,
    message  text
);

CREATE TABLE snmptraps (
    id       bigserial PRIMARY KEY,
    host_id  integer,
    received timestamp NOT NULL DEFAULT now(),
    oid      varchar(255),
    message  text
);

CREATE TABLE nteventlogdata (
    id        bigserial PRIMARY KEY,
    nodeid    integer,
    logname   varchar(100),
    eventid   integer,
    eventtime timestamp NOT NULL DEFAULT now(),
    message   text
);

CREATE TABLE mibsrc (
    id    serial PRIMARY KEY,
    name  varchar(255) NOT NULL DEFAULT '',
    text_ text
);

CREATE TABLE snapshots (
    id       serial PRIMARY KEY,
    nodeid   integer,
    taken    timestamp NOT NULL DEFAULT now(),
    snapdata bytea
);

-- Networks and maps -----------------------------------------------------------------------------

CREATE TABLE networks (
    id               serial PRIMARY KEY,
    name             varchar(255) NOT NULL DEFAULT '',
    startaddress     varchar(45) NOT NULL,
    networkmask      varchar(45) NOT NULL,
    behindrouter     boolean NOT NULL DEFAULT false,
    parentnetwork_id integer DEFAULT -1,
    deleted          boolean NOT NULL DEFAULT false
);

CREATE TABLE addresses (
    id         serial PRIMARY KEY,
    network_id integer NOT NULL REFERENCES networks (id),
    host_id    integer,
    address    varchar(45) NOT NULL
);

CREATE TABLE maps (
    id           serial PRIMARY KEY,
    name         varchar(255) NOT NULL DEFAULT '',
    network_id   integer,
    parentmap_id integer NOT NULL DEFAULT -1,
    deleted      boolean NOT NULL DEFAULT false
);

-- Icon types: 0 host, 1 link to another map, 2 and up decorations.
CREATE TABLE mapsicons (
    id         serial PRIMARY KEY,
    map_id     integer,
    maplink_id integer,
    host_id    integer,
    icontype   smallint NOT NULL DEFAULT 0,
    x          integer NOT NULL DEFAULT 0,
    y          integer NOT NULL DEFAULT 0
);

CREATE TABLE mapslines (
    id           serial PRIMARY KEY,
    map_id       integer NOT NULL REFERENCES maps (id),
    fromicon_id  integer,
    toicon_id    integer
);

CREATE TABLE mapspictures (
    id      serial PRIMARY KEY,
    map_id  integer NOT NULL REFERENCES maps (id),
    picture bytea
);

CREATE TABLE mapsshapes (
    id        serial PRIMARY KEY,
    map_id    integer NOT NULL REFERENCES maps (id),
    shapetype smallint NOT NULL DEFAULT 0
);

CREATE TABLE mapstexts (
    id     serial PRIMARY KEY,
    map_id integer NOT NULL REFERENCES maps (id),
    text_  text
);

-- Reports ---------------------------------------------------------------------------------------

-- Report types: 0 maps, 1 hosts, 2 users.
CREATE TABLE reportcategories (
    id           serial PRIMARY KEY,
    reporttype   integer NOT NULL,
    categoryname text NOT NULL,
    deleted      boolean NOT NULL DEFAULT false
);

CREATE TABLE reportdefinitions (
    id           serial PRIMARY KEY,
    reporttype   integer NOT NULL,
    reportname   text NOT NULL,
    definition   bytea,
    categoryid   integer NOT NULL REFERENCES reportcategories (id),
    deleted      boolean NOT NULL DEFAULT false
);

-- Generated reports.
CREATE TABLE reports (
    id           serial PRIMARY KEY,
    definitionid integer,
    created      timestamp NOT NULL DEFAULT now(),
    content      bytea
);

-- Inventory, applications, custom files ---------------------------------------------------------

CREATE TABLE hardwareinventory (
    hardwareinventoryid serial PRIMARY KEY,
    nodeid              integer NOT NULL,
    scanned             timestamp NOT NULL DEFAULT now(),
    editversion         boolean NOT NULL DEFAULT false,
    detailsxml          text
);
CREATE INDEX hardwareinventory_idx_nodeid ON hardwareinventory (nodeid);

CREATE TABLE systeminventory (
    systeminformationid serial PRIMARY KEY,
    nodeid              integer NOT NULL,
    scanned             timestamp NOT NULL DEFAULT now(),
    xmldetails          text
);
CREATE INDEX systeminventory_idx_nodeid ON systeminventory (nodeid);

CREATE TABLE faappcategories (
    id   serial PRIMARY KEY,
    name varchar(255) NOT NULL
);

-- Template types: 0 application, 1 system component, 2 update.
CREATE TABLE applicationtemplate (
    applicationtemplateid serial PRIMARY KEY,
    name                  varchar(255) NOT NULL,
    version               varchar(100) NOT NULL DEFAULT '',
    company               varchar(255) NOT NULL DEFAULT '',
    templatetype          integer NOT NULL DEFAULT 0,
    categoryid            integer,
    audited               integer NOT NULL DEFAULT 0
);

CREATE TABLE falicenseserialnumbers (
    id           serial PRIMARY KEY,
    licenseid    integer,
    serialnumber varchar(255) NOT NULL DEFAULT ''
);

CREATE TABLE application (
    applicationid         serial PRIMARY KEY,
    nodeid                integer NOT NULL,
    applicationtemplateid integer NOT NULL,
    licenseid             integer,
    userid                integer,
    installed             timestamp,
    excludefromaudit      boolean NOT NULL DEFAULT false,
    serialnumber          varchar(255),
    serialnumberid        integer
);
CREATE INDEX application_idx_nodeid ON application (nodeid);

CREATE TABLE customfiledictionary (
    customfiledictionaryid serial PRIMARY KEY,
    name                   varchar(255) NOT NULL,
    size                   bigint NOT NULL DEFAULT 0,
    metadata               text NOT NULL DEFAULT '',
    category               integer NOT NULL DEFAULT 0
);

CREATE TABLE custompathdictionary (
    pathdictionaryid serial PRIMARY KEY,
    path             text NOT NULL
);

CREATE TABLE customfile (
    customfileid           bigserial PRIMARY KEY,
    customfiledictionaryid integer NOT NULL
                           REFERENCES customfiledictionary (customfiledictionaryid),
    pathdictionaryid       integer NOT NULL,
    nodeid                 integer NOT NULL,
    modified               timestamp NOT NULL,
    deleted                boolean NOT NULL DEFAULT false
);
CREATE INDEX customfile_idx_dictionary ON customfile (customfiledictionaryid);

-- Device control (DG) ---------------------------------------------------------------------------

CREATE TABLE dgdevices (
    id          serial PRIMARY KEY,
    devicetype  integer NOT NULL,
    deviceclass varchar(38) NOT NULL DEFAULT '',
    displayname varchar(255) NOT NULL DEFAULT '',
    nodeid      integer
);

CREATE TABLE dgpermissions (
    id       serial PRIMARY KEY,
    deviceid integer NOT NULL REFERENCES dgdevices (id),
    userid   integer,
    access   integer NOT NULL DEFAULT 0
);

CREATE TABLE dgpathdictionary (
    id   serial PRIMARY KEY,
    name text NOT NULL
);

CREATE TABLE dgaudit (
    id        bigserial PRIMARY KEY,
    nodeid    integer,
    userid    integer,
    pathid    integer NOT NULL,
    operation smallint NOT NULL DEFAULT 0,
    eventtime timestamp NOT NULL DEFAULT now()
);

-- Activity timelines ------------------------------------------------------------------------------

CREATE TABLE applicationstimeline (
    id            bigserial PRIMARY KEY,
    userid        integer NOT NULL,
    nodeid        integer NOT NULL,
    date          date NOT NULL,
    time          time NOT NULL,
    length        integer NOT NULL DEFAULT 0,
    applicationid integer
);

CREATE TABLE pagestimeline (
    id     bigserial PRIMARY KEY,
    userid integer NOT NULL,
    nodeid integer NOT NULL,
    date   date NOT NULL,
    time   time NOT NULL,
    length integer NOT NULL DEFAULT 0,
    url    text
);

-- Print costs -----------------------------------------------------------------------------------

CREATE TABLE printers (
    printerid serial PRIMARY KEY,
    name      varchar(255) NOT NULL,
    nodeid    integer
);

CREATE TABLE printcost (
    printcostid           serial PRIMARY KEY,
    printerid             integer NOT NULL,
    predefinedformatident integer,
    paperwidth            integer,
    paperlength           integer,
    cost                  numeric(12, 4) NOT NULL DEFAULT 0
);

CREATE TABLE papercost (
    papercostid           serial PRIMARY KEY,
    predefinedformatident integer,
    paperwidth            integer,
    paperlength           integer,
    cost                  numeric(12, 4) NOT NULL DEFAULT 0
);

-- Asset management ------------------------------------------------------------------------------

-- FAItems.Values: one member per field, named by FAFields.Id, each an object whose "V" holds the
-- value. Item categories: 1 users, 2 licences, 3 directory groups.
CREATE TABLE fatypes (
    id      serial PRIMARY KEY,
    buildin citext,
    name    varchar(255) NOT NULL
);

CREATE TABLE fafields (
    id      serial PRIMARY KEY,
    typeid  integer NOT NULL REFERENCES fatypes (id),
    buildin citext,
    name    varchar(255) NOT NULL
);

CREATE TABLE faitems (
    id       serial PRIMARY KEY,
    typeid   integer NOT NULL REFERENCES fatypes (id),
    category integer NOT NULL,
    name     varchar(255) NOT NULL DEFAULT '',
    values   text
);
CREATE INDEX faitems_idx_category ON faitems (category);

CREATE TABLE falicensetemplates (
    licenseid             integer NOT NULL,
    applicationtemplateid integer NOT NULL,
    added                 timestamp NOT NULL DEFAULT now()
);

-- Agent data import queue -----------------------------------------------------------------------

CREATE TABLE agentdataimportqueue (
    id              bigserial PRIMARY KEY,
    hostguid        citext NOT NULL,
    datamessagetype integer NOT NULL,
    received        timestamp NOT NULL DEFAULT now(),
    stream          bytea
);
CREATE INDEX agentdataimportqueue_idx_hostguid ON agentdataimportqueue (hostguid);

-- The old helpdesk (public schema, hd...) --------------------------------------------------------

CREATE TABLE hdticket (
    hdticketid serial PRIMARY KEY,
    title      varchar(255) NOT NULL DEFAULT '',
    userid     integer,
    status     smallint NOT NULL DEFAULT 0,
    created    timestamp NOT NULL DEFAULT now()
);

CREATE TABLE hdticketactivitylog (
    hdticketactivitylogid serial PRIMARY KEY,
    hdticketid            integer,
    activitylogtype       integer NOT NULL DEFAULT 0,
    created               timestamp NOT NULL DEFAULT now(),
    message               text
);

CREATE TABLE hdattachment (
    hdattachmentid serial PRIMARY KEY,
    hdticketid     integer,
    filename       varchar(255),
    data           bytea
);

CREATE TABLE hdactivationlink (
    hdactivationlinkid serial PRIMARY KEY,
    userid             integer,
    link               varchar(255)
);

CREATE TABLE hdancmt (
    hdancmtid serial PRIMARY KEY,
    title     varchar(255),
    body      text
);

CREATE TABLE hdancmthost (
    hdancmthostid serial PRIMARY KEY,
    hdancmtid     integer,
    hostid        integer
);

CREATE TABLE hdancmtresult (
    hdancmtresultid serial PRIMARY KEY,
    hdancmtid       integer,
    hostid          integer,
    datetime        timestamp
);
CREATE INDEX hdancmtresult_idx_datetime ON hdancmtresult (datetime);

CREATE TABLE hdchatroom (
    hdchatroomid serial PRIMARY KEY,
    name         varchar(255)
);

CREATE TABLE hdchatroommembers (
    hdchatroomid integer NOT NULL,
    userid       integer NOT NULL,
    PRIMARY KEY (hdchatroomid, userid)
);

CREATE TABLE hdchatmsg (
    hdchatmsgid  serial PRIMARY KEY,
    hdchatroomid integer,
    userid       integer,
    message      text,
    sent         timestamp NOT NULL DEFAULT now()
);

CREATE TABLE hdfriend (
    userid   integer NOT NULL,
    friendid integer NOT NULL,
    PRIMARY KEY (userid, friendid)
);

CREATE TABLE hdwordlist (
    hdwordlistid serial PRIMARY KEY,
    word         varchar(100) NOT NULL
);

CREATE TABLE hdwordmatch (
    hdwordlistid integer NOT NULL,
    hdticketid   integer NOT NULL
);

-- The helpdesk module (schema helpdesk, quoted names) -------------------------------------------

CREATE SCHEMA helpdesk;

CREATE TABLE helpdesk."Tickets" (
    "Id"        uuid PRIMARY KEY,
    "DisplayId" integer NOT NULL UNIQUE,
    "Title"     varchar(255) NOT NULL DEFAULT '',
    "Status"    integer NOT NULL DEFAULT 0,
    "Created"   timestamp NOT NULL DEFAULT now()
);

-- One table for every kind of ticket event (Discriminator names the kind).
CREATE TABLE helpdesk."TicketEvents" (
    "Id"            uuid PRIMARY KEY,
    "Ticket_Id"     uuid,
    "Discriminator" varchar(128) NOT NULL,
    "Occurred"      timestamp NOT NULL DEFAULT now()
);

CREATE TABLE helpdesk."EmailStamps" (
    "Id"             uuid PRIMARY KEY,
    "Ticket_Id"      uuid,
    "TicketEvent_Id" uuid REFERENCES helpdesk."TicketEvents" ("Id"),
    "MessageId"      varchar(255)
);

CREATE TABLE helpdesk."AutomationActionRuns" (
    "Id"             uuid PRIMARY KEY,
    "TicketEvent_Id" uuid REFERENCES helpdesk."TicketEvents" ("Id"),
    "Started"        timestamp NOT NULL DEFAULT now()
);

CREATE TABLE helpdesk."TicketAutomationActionErrors" (
    "Id"      uuid PRIMARY KEY,
    "Message" text
);

CREATE TABLE helpdesk."Notifications" (
    "Id"                                        uuid PRIMARY KEY,
    "Discriminator"                             varchar(128) NOT NULL,
    "AutomationActionRun_Id"                    uuid,
    "WatchedTicket_Id"                          uuid,
    "TicketNotification_TicketDisplayId"        integer,
    "MetricOverRunNotification_TicketDisplayId" integer,
    "Created"                                   timestamp NOT NULL DEFAULT now()
);

CREATE TABLE helpdesk."Files" (
    "Id"                         uuid PRIMARY KEY,
    "Ticket_Id"                  uuid REFERENCES helpdesk."Tickets" ("Id"),
    "TicketCommentAddedEvent_Id" uuid REFERENCES helpdesk."TicketEvents" ("Id"),
    "FileName"                   varchar(255),
    "Content"                    bytea
);

CREATE TABLE helpdesk."TicketCommentAddedEventArticles" (
    "Id"                         uuid PRIMARY KEY,
    "TicketCommentAddedEvent_Id" uuid REFERENCES helpdesk."TicketEvents" ("Id"),
    "Body"                       text
);

CREATE TABLE helpdesk."TicketMetricEvents" (
    "Id"        uuid PRIMARY KEY,
    "Ticket_Id" uuid,
    "Metric"    integer NOT NULL DEFAULT 0
);

CREATE TABLE helpdesk."TicketMetricEventOrigins" (
    "Id"                             uuid PRIMARY KEY,
    "TicketCreatedEvent_Id"          uuid,
    "TicketStatusChangedEvent_Id"    uuid,
    "TicketRequesterChangedEvent_Id" uuid,
    "TicketPriorityChangedEvent_Id"  uuid,
    "TicketCommentAddedEvent_Id"     uuid,
    "TicketCategoryChangedEvent_Id"  uuid,
    "TicketAssigneeChangedEvent_Id"  uuid,
    "TicketDeletedEvent_Id"          uuid
);

CREATE TABLE helpdesk."TicketWatchers" (
    "Ticket_Id" uuid NOT NULL,
    "User_Id"   integer NOT NULL,
    PRIMARY KEY ("Ticket_Id", "User_Id")
);

CREATE TABLE helpdesk."TicketLinks" (
    "Id"              uuid PRIMARY KEY,
    "Ticket_Id"       uuid,
    "LinkedTicket_Id" uuid
);

-- Internal event bus: Group is the handler group the event waits in.
CREATE TABLE helpdesk."HandlerEvents" (
    "Id"              uuid PRIMARY KEY,
    "Group"           integer NOT NULL,
    "DomainEventType" varchar(255) NOT NULL,
    "Payload"         text
);

CREATE TABLE helpdesk."BusEvents" (
    "Id"              uuid PRIMARY KEY,
    "DomainEventType" varchar(255) NOT NULL,
    "Handled"         boolean NOT NULL DEFAULT false,
    "Payload"         text
);

CREATE TABLE helpdesk."Reports" (
    "Id"           uuid PRIMARY KEY,
    "Name"         varchar(255) NOT NULL,
    "ReportStatus" integer NOT NULL DEFAULT 0
);

-- Developer self-test table: key lookup by GUID text.
CREATE TABLE test (
    id   serial PRIMARY KEY,
    guid varchar(38) NOT NULL
);
