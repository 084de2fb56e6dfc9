import { useEffect, useRef, useState } from "react";
import {
  animationDuration,
  creepCeiling,
  easedValue,
  firstCreepDelay,
  nextCreepDelay,
  parseProgressMessage,
  progressCells,
} from "./progress";

// The shown value of one progress line. It animates towards each new target and then creeps on
// slowly while no new target arrives. The log dock keys its lines by id, so an update of the live
// line reaches the same instance and continues from the value shown.
export function useProgressValue(targetPct: number): number {
  const [shown, setShown] = useState(targetPct);
  const reached = useRef(targetPct);
  const frame = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const show = (value: number) => {
      reached.current = value;
      setShown(value);
    };

    const startCreep = (target: number) => {
      if (target >= 100) return;
      const ceiling = creepCeiling(target);
      const step = () => {
        timer.current = null;
        if (reached.current >= ceiling) return;
        show(reached.current + 1);
        timer.current = setTimeout(step, nextCreepDelay(reached.current, target, Math.random()));
      };
      timer.current = setTimeout(step, firstCreepDelay(Math.random()));
    };

    let from = reached.current;
    const to = targetPct;
    // A creep that has already passed the new target cannot go back smoothly: start over from 0.
    if (to < from) {
      show(0);
      from = 0;
    }
    if (from === to) {
      startCreep(to);
    } else {
      const duration = animationDuration(from, to);
      const started = performance.now();
      const onFrame = (now: number) => {
        const k = Math.min((now - started) / duration, 1);
        show(easedValue(from, to, k));
        if (k < 1) {
          frame.current = requestAnimationFrame(onFrame);
        } else {
          frame.current = null;
          startCreep(to);
        }
      };
      frame.current = requestAnimationFrame(onFrame);
    }

    // A new target, or the line leaving the log, ends both the animation and the creep.
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      if (timer.current !== null) clearTimeout(timer.current);
      frame.current = null;
      timer.current = null;
    };
  }, [targetPct]);

  return shown;
}

export function LogProgressBar({ message }: { message: string }) {
  const { targetPct, msg } = parseProgressMessage(message);
  const shown = useProgressValue(targetPct);
  const done = shown >= 100;
  return (
    <span className="log-progress-text">
      <span className={done ? "log-progress-bar log-progress-bar--done" : "log-progress-bar"}>
        [{progressCells(shown)}]
      </span>
      {` ${shown}% ${msg}`}
    </span>
  );
}
