import { useEffect, useRef, useState } from "react";
import { HashRouter } from "react-router";
import { Spinner } from "@heroui/react";
import { createAuth, storeSession } from "../auth/auth";
import { readStoredSession, type AuthSession } from "../auth/session";
import { useBuildCenter } from "../build-center/use-build-center";
import { Sidebar } from "../components/sidebar/sidebar";
import { ToastRegion, showToast } from "../components/toast-region";
import { AuthGate } from "../pages/auth-gate/auth-gate";
import { AppRoutes } from "./routes";
import { runStartup } from "./startup";
import { FIRST_STATUS } from "./startup-screen";
import { useSessionCheck } from "./use-session-check";
import { useWindowTheme } from "./use-window-theme";

export function App() {
  // Read synchronously at the first draw, so a stored login shows the working shell at once
  // even when the start-up sequence ends early.
  const [session, setSessionState] = useState<AuthSession | null>(readStoredSession);
  const [initializing, setInitializing] = useState(true);
  const [status, setStatus] = useState(FIRST_STATUS);
  const { theme, themePreference, setWindowTheme } = useWindowTheme();

  const addLogRef = useRef<(level: string, message: string) => void>(() => undefined);
  const [auth] = useState(() =>
    createAuth({
      setSession(next) {
        storeSession(next);
        setSessionState(next);
      },
      setStatus,
      handledCallbacks: new Set<string>(),
      notify: showToast,
      addLog: (level, message) => addLogRef.current(level, message),
    }),
  );

  // Created above the choice of screen: its state, log and runs outlive routes and logins.
  const buildCenter = useBuildCenter({
    accessToken: session?.accessToken ?? "",
    onUnauthorized: auth.onUnauthorized,
    onTokenRejected: auth.renewRejectedToken,
  });
  addLogRef.current = buildCenter.actions.addLog;

  // Once per page, also when development mode runs effects twice; the link listener goes with
  // the root.
  const startup = useRef({ started: false, mounted: false, stop: null as (() => void) | null });
  useEffect(() => {
    const run = startup.current;
    run.mounted = true;
    if (!run.started) {
      run.started = true;
      void runStartup({
        setStatus,
        finish: () => setInitializing(false),
        notify: showToast,
        handleAuthCallback: auth.handleAuthCallback,
        restoreSession: auth.restoreSession,
        onListening(stop) {
          if (run.mounted) run.stop = stop;
          else stop();
        },
      });
    }
    return () => {
      run.mounted = false;
      run.stop?.();
      run.stop = null;
    };
  }, [auth]);

  useSessionCheck(!initializing && session !== null, session, auth.restoreSession);

  const themeClass = `theme-${theme}`;
  if (initializing) {
    return (
      <main className={`app-shell ${themeClass} flex items-center justify-center`}>
        <ToastRegion />
        <div className="loading-wrap">
          <Spinner size="lg" />
          <span className="loading-status">{status}</span>
        </div>
      </main>
    );
  }
  if (session) {
    return (
      <main className={`app-shell ${themeClass}`}>
        <ToastRegion />
        <HashRouter>
          <Sidebar
            themePreference={themePreference}
            onSetTheme={setWindowTheme}
            currentUser={session.user ?? null}
            onLogout={auth.logout}
          />
          <section className="content">
            <AppRoutes buildCenter={buildCenter} />
          </section>
        </HashRouter>
      </main>
    );
  }
  return (
    <>
      <ToastRegion />
      <AuthGate theme={theme} onLogin={auth.startLogin} />
    </>
  );
}
