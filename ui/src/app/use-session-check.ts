import { useEffect, useRef } from "react";
import { SESSION_CHECK_INTERVAL_MS } from "../auth/session";

/**
 * While active, runs the check every five minutes and whenever the page becomes visible. The
 * timer starts afresh whenever `restartKey` changes (every new or refreshed session record).
 */
export function useSessionCheck(active: boolean, restartKey: unknown, check: () => Promise<void>): void {
  const checkRef = useRef(check);
  checkRef.current = check;
  useEffect(() => {
    if (!active) return;
    const run = () => void checkRef.current();
    const timer = setInterval(run, SESSION_CHECK_INTERVAL_MS);
    const onVisibility = () => {
      if (document.visibilityState === "visible") run();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [active, restartKey]);
}
