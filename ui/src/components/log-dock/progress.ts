// The text progress bar of an installer build's live log line: how its message is read, how the
// bar is drawn, and the timings of its animation and of the slow creep that follows it.

export const PROGRESS_CELLS = 20;
const CELL_PERCENT = 100 / PROGRESS_CELLS;

export interface ProgressMessage {
  targetPct: number;
  msg: string;
}

export function clampPercent(value: number): number {
  return Math.min(100, Math.max(0, value));
}

// A message reads "<percent>|<text>". A "|" in the first position is not a separator, so such a
// message (like one without any "|") is all text at 0 %.
export function parseProgressMessage(message: string): ProgressMessage {
  const bar = message.indexOf("|");
  if (bar < 1) return { targetPct: 0, msg: message };
  // parseInt is the lenient reading wanted here: leading blanks and a sign are allowed, trailing
  // junk is ignored, and no digits at all give NaN.
  const parsed = Number.parseInt(message.slice(0, bar), 10);
  return { targetPct: Number.isNaN(parsed) ? 0 : clampPercent(parsed), msg: message.slice(bar + 1) };
}

export function filledCells(value: number): number {
  return Math.round(clampPercent(value) / CELL_PERCENT);
}

export function progressCells(value: number): string {
  const filled = filledCells(value);
  return "█".repeat(filled) + "░".repeat(PROGRESS_CELLS - filled);
}

// 40 ms per percentage point, never longer than 1.2 s.
export function animationDuration(from: number, to: number): number {
  return Math.min(40 * Math.abs(to - from), 1200);
}

// Ease-out cubic between from and to; progress runs from 0 to 1.
export function easedValue(from: number, to: number, progress: number): number {
  const k = Math.min(Math.max(progress, 0), 1);
  return Math.round(from + (to - from) * (1 - (1 - k) ** 3));
}

// The creep never reaches 100: it stops 9 points above the target, and at 99 at the latest.
export function creepCeiling(target: number): number {
  return Math.min(target + 9, 99);
}

export function firstCreepDelay(random: number): number {
  return 1000 + random * 2000;
}

// The pause before the next creep step grows as the value nears the ceiling: about 1-3 s just
// above the target, about 7-12 s at the ceiling.
export function nextCreepDelay(reached: number, target: number, random: number): number {
  const span = creepCeiling(target) - target;
  const f = span === 0 ? 1 : (reached - target) / span;
  return 1000 + f * 6000 + random * (2000 + f * 3000);
}

export function logLevelClass(level: string): string {
  switch (level) {
    case "success":
      return "log-success";
    case "error":
      return "log-error";
    case "info":
      return "log-info";
    case "progress":
      return "log-progress";
    default:
      return "log-dim";
  }
}
