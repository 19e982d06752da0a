-- CleanDB | Helpdesk v11 (Skyfold Web 11)

-- clean EmailStamps only for Tickets
DELETE from helpdesk."EmailStamps" WHERE "TicketEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");
DELETE from helpdesk."EmailStamps" WHERE "Ticket_Id" IS NOT NULL;

-- remove Ticket from "Notifications" by "(...)Display_Id"
DELETE FROM helpdesk."Notifications" WHERE "TicketNotification_TicketDisplayId" IN (SELECT "DisplayId" FROM helpdesk."Tickets"); 
DELETE FROM helpdesk."Notifications" WHERE "MetricOverRunNotification_TicketDisplayId" IN (SELECT "DisplayId" FROM helpdesk."Tickets"); 
DELETE FROM helpdesk."Notifications" WHERE "AutomationActionRun_Id" IN (SELECT "Id" FROM helpdesk."AutomationActionRuns"); 
DELETE FROM helpdesk."Notifications" WHERE "WatchedTicket_Id" IN (SELECT "Id" FROM helpdesk."Tickets"); 

-- clean automation action runs
DELETE FROM helpdesk."AutomationActionRuns" WHERE "TicketEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");

-- remove "Files"
DELETE FROM helpdesk."Files" WHERE "Ticket_Id" IN (SELECT "Id" FROM helpdesk."Tickets") OR "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");

-- remove Events
DELETE from helpdesk."HandlerEvents" WHERE "Group" IN (1,6) AND "DomainEventType" like 'Talvek.Helpdesk.Tickets.DomainEvents.Ticket%';
DELETE from helpdesk."HandlerEvents" WHERE "Group" IN (3,4);

DELETE FROM helpdesk."TicketCommentAddedEventArticles" WHERE "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");
DELETE FROM helpdesk."TicketMetricEvents" WHERE "Ticket_Id" IN (SELECT "Id" FROM helpdesk."Tickets"); 

DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCreatedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 
DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketStatusChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 
DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketRequesterChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 
DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketPriorityChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 
DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCreatedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 
DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 
DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCategoryChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 
DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketAssigneeChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 
DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketDeletedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); 

-- remove "Tickets" and dependencies
DELETE FROM helpdesk."Tickets";
DELETE FROM helpdesk."TicketEvents";
DELETE FROM helpdesk."TicketWatchers";
DELETE FROM helpdesk."TicketLinks";

-- set Ticket BusEvents as handled
UPDATE helpdesk."BusEvents" SET "Handled" = true WHERE ("DomainEventType" like 'Talvek.Helpdesk.Tickets.%') AND "Handled" = false;

-- reset reports
UPDATE helpdesk."Reports" SET "ReportStatus" = 0;
