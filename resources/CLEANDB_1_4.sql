-- Helpdesk v1.4 | CleanDB

DELETE from helpdesk."HandlerEvents" WHERE "Group" = 4 OR "Group" = 3;
DELETE from helpdesk."EmailStamps" WHERE "TicketEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");
DELETE FROM helpdesk."Notifications" WHERE "AutomationActionRun_Id" IN (SELECT "Id" FROM helpdesk."AutomationActionRuns"); 
DELETE FROM helpdesk."AutomationActionRuns" WHERE "TicketEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");
DELETE FROM helpdesk."Files" WHERE "Ticket_Id" IN (SELECT "Id" FROM helpdesk."Tickets") OR "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");
DELETE FROM helpdesk."TicketCommentAddedEventArticles" WHERE "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");

DELETE FROM helpdesk."TicketMetricEvents" WHERE "Ticket_Id" IN (SELECT "Id" FROM helpdesk."Tickets"); 
DELETE FROM helpdesk."Notifications" WHERE "WatchedTicket_Id" IN (SELECT "Id" FROM helpdesk."Tickets");

-- remove Ticket from "Notifications" by "(...)Display_Id"
DELETE FROM helpdesk."Notifications" WHERE "TicketNotification_TicketDisplayId" IN (SELECT "DisplayId" FROM helpdesk."Tickets"); 
DELETE FROM helpdesk."Notifications" WHERE "MetricOverRunNotification_TicketDisplayId" IN (SELECT "DisplayId" FROM helpdesk."Tickets"); 

DELETE FROM helpdesk."Tickets";
DELETE FROM helpdesk."TicketEvents";
DELETE FROM helpdesk."TicketWatchers";

-- reset report
UPDATE helpdesk."Reports" SET "ReportStatus" = 0;
