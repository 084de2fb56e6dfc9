import { useEffect, useRef, useState } from "react";

export const UP_TO_DATE_MS = 2000;
export const COOLDOWN_S = 30;

export type UpdateOutcome = "no_update" | "other" | "failed";

export interface UpdateButtonState {
  checking: boolean;
  upToDate: boolean;
  cooldown: number;
}

export function updateButtonLabel({ checking, upToDate, cooldown }: UpdateButtonState): string {
  if (checking) return "正在检查...";
  if (upToDate) return "已是最新版本";
  if (cooldown > 0) return `检查更新 (${cooldown}s)`;
  return "检查更新";
}

export function updateButtonDisabled({ checking, cooldown }: UpdateButtonState): boolean {
  return checking || cooldown > 0;
}

// The check button's phases: checking while the real check runs, then "up to date" for 2 s when
// the check found nothing newer, and a 30 s cooldown after every answer. Leaving the page cancels
// the timers; an answer that arrives after that is dropped.
export function useUpdateCheck(check: () => Promise<UpdateOutcome>, onOutcome: (outcome: UpdateOutcome) => void) {
  const [state, setState] = useState<UpdateButtonState>({ checking: false, upToDate: false, cooldown: 0 });
  const mounted = useRef(true);
  const oneShot = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ticker = useRef<ReturnType<typeof setInterval> | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (oneShot.current !== null) clearTimeout(oneShot.current);
      if (ticker.current !== null) clearInterval(ticker.current);
    };
  }, []);

  const press = async () => {
    if (updateButtonDisabled(state)) return;
    setState({ checking: true, upToDate: false, cooldown: 0 });
    const outcome = await check();
    if (!mounted.current) return;
    const upToDate = outcome === "no_update";
    setState({ checking: false, upToDate, cooldown: COOLDOWN_S });
    onOutcome(outcome);
    if (upToDate) {
      oneShot.current = setTimeout(() => {
        oneShot.current = null;
        setState((s) => ({ ...s, upToDate: false }));
      }, UP_TO_DATE_MS);
    }
    if (ticker.current !== null) clearInterval(ticker.current);
    const tick = setInterval(() => {
      setState((s) => {
        if (s.cooldown <= 1) {
          clearInterval(tick);
          if (ticker.current === tick) ticker.current = null;
          return { ...s, cooldown: 0 };
        }
        return { ...s, cooldown: s.cooldown - 1 };
      });
    }, 1000);
    ticker.current = tick;
  };

  return { state, press, label: updateButtonLabel(state), disabled: updateButtonDisabled(state) };
}
