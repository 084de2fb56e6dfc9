// The build-centre log: one live line per progress group, which moves to the end on each update.

export type LogLevel = "info" | "success" | "error" | "warn" | "dim" | "progress" | string;

export interface LogEntry {
  id: string;
  time: string;
  level: LogLevel;
  message: string;
}

export interface ProgressCounters {
  progressGroup: number;
  lastProgressPercent: number;
}

export const initialCounters = (): ProgressCounters => ({ progressGroup: 0, lastProgressPercent: -1 });

/** The percentage a progress message begins with ("40|..."); 0 without one. */
export function progressPercentOf(message: string): number {
  const bar = message.indexOf("|");
  if (bar < 1) return 0;
  const value = parseInt(message.slice(0, bar), 10);
  return Number.isNaN(value) ? 0 : value;
}

/** The log after one more line; counters are updated in place. */
export function appendLog(
  logs: LogEntry[],
  counters: ProgressCounters,
  level: LogLevel,
  message: string,
  time: string,
  random: number,
): LogEntry[] {
  let id = `${time}-${random}`;
  if (level === "progress") {
    const percent = progressPercentOf(String(message));
    if (counters.lastProgressPercent >= 0 && percent < counters.lastProgressPercent) counters.progressGroup += 1;
    counters.lastProgressPercent = percent;
    id = `progress-${counters.progressGroup}`;
    const entry: LogEntry = { id, time, level, message };
    return [...logs.filter((line) => line.id !== id), entry];
  }
  return [...logs, { id, time, level, message }];
}
