-- Helpdesk: a few recognisable tickets with everything that hangs on them, next to rows that no
-- cleanup touches (an event of another handler group, a stamp and a file of no ticket, a user
-- notification), so a run of ResetHelpDesk or a CleanHelpDesk... task shows what goes and what
-- stays. Ids derive from 'helpdesk-demo' and a kind, apart from the generated sample rows.

INSERT INTO helpdesk."Tickets" ("Id", "DisplayId", "Title", "Status")
SELECT md5('helpdesk-demo-ticket' || t)::uuid, 9000 + t, title, t % 3
FROM (VALUES (1, 'Printer on the second floor is on fire'), (2, 'VPN drops every ten minutes'),
             (3, 'New starter needs a laptop')) AS v(t, title);

INSERT INTO helpdesk."TicketEvents" ("Id", "Ticket_Id", "Discriminator")
SELECT md5('helpdesk-demo-event' || t || e)::uuid, md5('helpdesk-demo-ticket' || t)::uuid,
       (ARRAY['TicketCreatedEvent', 'TicketCommentAddedEvent'])[e]
FROM generate_series(1, 3) t, generate_series(1, 2) e;

INSERT INTO helpdesk."EmailStamps" ("Id", "Ticket_Id", "TicketEvent_Id", "MessageId") VALUES
  (md5('helpdesk-demo-stamp1')::uuid, NULL, md5('helpdesk-demo-event11')::uuid, '<t1@mail.example.test>'),
  (md5('helpdesk-demo-stamp2')::uuid, md5('helpdesk-demo-ticket2')::uuid, NULL, '<t2@mail.example.test>'),
  (md5('helpdesk-demo-stamp3')::uuid, NULL, NULL, '<newsletter@mail.example.test>');

INSERT INTO helpdesk."AutomationActionRuns" ("Id", "TicketEvent_Id")
VALUES (md5('helpdesk-demo-run1')::uuid, md5('helpdesk-demo-event11')::uuid);

INSERT INTO helpdesk."Notifications" ("Id", "Discriminator", "AutomationActionRun_Id",
                                      "WatchedTicket_Id", "TicketNotification_TicketDisplayId") VALUES
  (md5('helpdesk-demo-note1')::uuid, 'AutomationNotification', md5('helpdesk-demo-run1')::uuid, NULL, NULL),
  (md5('helpdesk-demo-note2')::uuid, 'WatchedTicketNotification', NULL, md5('helpdesk-demo-ticket1')::uuid, NULL),
  (md5('helpdesk-demo-note3')::uuid, 'TicketNotification', NULL, NULL, 9002),
  (md5('helpdesk-demo-note4')::uuid, 'UserNotification', NULL, NULL, NULL);

INSERT INTO helpdesk."Files" ("Id", "Ticket_Id", "TicketCommentAddedEvent_Id", "FileName", "Content") VALUES
  (md5('helpdesk-demo-file1')::uuid, md5('helpdesk-demo-ticket1')::uuid, NULL, 'smoke.jpg', '\xffd8ffe0'),
  (md5('helpdesk-demo-file2')::uuid, NULL, md5('helpdesk-demo-event22')::uuid, 'vpn.log', 'timeout'),
  (md5('helpdesk-demo-file3')::uuid, NULL, NULL, 'company-logo.png', '\x89504e47');

INSERT INTO helpdesk."TicketWatchers" ("Ticket_Id", "User_Id")
VALUES (md5('helpdesk-demo-ticket1')::uuid, 1), (md5('helpdesk-demo-ticket2')::uuid, 2);

INSERT INTO helpdesk."TicketLinks" ("Id", "Ticket_Id", "LinkedTicket_Id")
VALUES (md5('helpdesk-demo-link1')::uuid, md5('helpdesk-demo-ticket1')::uuid, md5('helpdesk-demo-ticket3')::uuid);

INSERT INTO helpdesk."HandlerEvents" ("Id", "Group", "DomainEventType") VALUES
  (md5('helpdesk-demo-handler1')::uuid, 1, 'Talvek.Helpdesk.Tickets.DomainEvents.TicketCreated'),
  (md5('helpdesk-demo-handler2')::uuid, 2, 'Talvek.Helpdesk.Users.DomainEvents.UserAdded');

INSERT INTO helpdesk."BusEvents" ("Id", "DomainEventType", "Handled") VALUES
  (md5('helpdesk-demo-bus1')::uuid, 'Talvek.Helpdesk.Tickets.DomainEvents.TicketCreated', false),
  (md5('helpdesk-demo-bus2')::uuid, 'Talvek.Helpdesk.Users.DomainEvents.UserAdded', false);

INSERT INTO helpdesk."Reports" ("Id", "Name", "ReportStatus")
VALUES (md5('helpdesk-demo-report1')::uuid, 'Tickets per technician', 2);
