// The one place where pages are registered: a route path and what it draws.
import type { ReactNode } from "react";
import { Navigate, Route, Routes } from "react-router";
import type { BuildCenter } from "../build-center/build-center";
import { BuildPage } from "../pages/build/build-page";
import { CliBuildPage } from "../pages/cli-build/cli-build-page";
import { InspectPage } from "../pages/inspect/inspect-page";
import { AboutPage } from "../pages/about/about-page";

/** What the root hands to the pages. */
export interface PageContext {
  buildCenter: BuildCenter;
}

export const PAGES: { path: string; render(context: PageContext): ReactNode }[] = [
  { path: "/build", render: ({ buildCenter }) => <BuildPage {...buildCenter} /> },
  { path: "/cli-build", render: () => <CliBuildPage /> },
  { path: "/inspect", render: () => <InspectPage /> },
  { path: "/about", render: () => <AboutPage /> },
];

/** "/" goes to the build centre, replacing its history entry; other paths draw nothing. */
export function AppRoutes(context: PageContext) {
  return (
    <Routes>
      <Route path="/" element={<Navigate to="/build" replace />} />
      {PAGES.map(({ path, render }) => (
        <Route key={path} path={path} element={render(context)} />
      ))}
    </Routes>
  );
}
