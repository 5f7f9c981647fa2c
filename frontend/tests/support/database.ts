// The program's SQLite databases opened from a test while the program runs: the program writes
// them too (its start-up work, its workers), so a test's statement waits for the program's lock
// instead of failing with "database is locked".
import { DatabaseSync } from "node:sqlite";

export function openProgramDatabase(file: string, options: { readOnly?: boolean } = {}): DatabaseSync {
  const db = new DatabaseSync(file, { readOnly: options.readOnly ?? false });
  db.exec("PRAGMA busy_timeout = 10000");
  return db;
}
