// The one place where pages are registered: a route path and what it draws.
import { lazy, Suspense, useEffect, useSyncExternalStore, type ReactNode } from "react";
import { Navigate, Route, Routes } from "react-router";
import type { BuildCenterSource } from "../build-center/build-center";
import { configDirOf } from "../build-center/build-config";
import { BuildPage } from "../pages/build/build-page";
import { InspectPage } from "../pages/inspect/inspect-page";
import { AboutPage } from "../pages/about/about-page";

/** What the root hands to the pages. */
export interface PageContext {
  buildCenter: BuildCenterSource;
}

// The tutorial is a chunk of its own: its Markdown renderer is a third of the script, the first
// screen never draws it, and the start-up would wait for its parsing. It is fetched as soon as
// the working shell shows, so a click on its entry finds it loaded.
const loadCliBuild = () => import("../pages/cli-build/cli-build-page");
const CliBuildPage = lazy(() => loadCliBuild().then((module) => ({ default: module.CliBuildPage })));

// The package preview starts its dialog in the open configuration's folder, read here alone, so
// that only another configuration draws the page again.
function InspectRoute({ center }: { center: BuildCenterSource }) {
  const configPath = useSyncExternalStore(center.subscribe, () => center.getState().configPath);
  return <InspectPage startFolder={configDirOf(configPath)} />;
}

export const PAGES: { path: string; render(context: PageContext): ReactNode }[] = [
  { path: "/build", render: ({ buildCenter }) => <BuildPage center={buildCenter} /> },
  { path: "/cli-build", render: () => <CliBuildPage /> },
  { path: "/inspect", render: ({ buildCenter }) => <InspectRoute center={buildCenter} /> },
  { path: "/about", render: () => <AboutPage /> },
];

/** "/" goes to the build centre, replacing its history entry; other paths draw nothing. */
export function AppRoutes(context: PageContext) {
  useEffect(() => {
    void loadCliBuild().catch(() => undefined);
  }, []);
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path="/" element={<Navigate to="/build" replace />} />
        {PAGES.map(({ path, render }) => (
          <Route key={path} path={path} element={render(context)} />
        ))}
      </Routes>
    </Suspense>
  );
}
