-- The Skyfold suite's schema as far as Mendrake's tasks touch it (filled in by the schema work).
CREATE TABLE IF NOT EXISTS "Atlases" ("ID" integer PRIMARY KEY);
